#pragma once

#include "app/OverlayControls.hpp"
#include "app/OverlayPose.hpp"
#include "app/OverlayPresentationModel.hpp"
#include "app/TranscribingWave.hpp"
#include "app/ui/AppTheme.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::ui {
class HapticFeedback;
}

namespace quenly {

class DictationCoordinator;
class FrameClock;
class OverlayControlButton;
class SettingsStore;

// The pill: a 202 × 44 glass inside its 218 × 60 panel showing the dictation's live meter,
// the synthetic wave with its centre label, the acknowledgement or the error; over it the
// hover controls and the keyboard cancel prompt; while arranging, the arrange surface. Its
// pose follows the presentation model on the frame clock. Everything is derived from the
// coordinator, the settings and the presentation model.
class RecordingOverlayView final : public QWidget {
public:
    RecordingOverlayView(DictationCoordinator& coordinator, OverlayPresentationModel& presentation, FrameClock& clock,
                         std::function<bool()> reducesMotion, std::shared_ptr<platform::ui::HapticFeedback> haptics,
                         QWidget* parent = nullptr);
    ~RecordingOverlayView() override;

    std::optional<OverlayControls> controls() const;
    // The pose drawn now.
    OverlayPose pose() const;
    // The share of the pill's width under the control fill now.
    double fill() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    QWidget* accessibleElement(const QString& name, const QRect& area);
    void startPoseChange(bool revealed);
    void updateFill(const std::optional<OverlayControls>& current);
    void onFrame();
    void paintGlass(QPainter& painter) const;
    void paintLive(QPainter& painter) const;
    void paintAcknowledgement(QPainter& painter) const;
    void paintError(QPainter& painter) const;
    void paintArrangeSurface(QPainter& painter) const;
    void paintControlSurface(QPainter& painter) const;
    void paintPrompt(QPainter& painter) const;
    void paintNoteBorder(QPainter& painter) const;
    bool wantsFrames() const;
    // The levels the meters draw now: the recording's, the synthetic wave's or the still ones.
    std::span<const float> meterLevels() const;
    // A blurred copy of the meter, `frame` big, centred in `shape`, under `scrim`.
    void paintBlurredMeter(QPainter& painter, QSizeF frame, const QPainterPath& shape, const QColor& scrim) const;
    const AppTheme::OverlaySurface& currentSurface() const;
    bool reducesMotion() const { return reducesMotion_ && reducesMotion_(); }

    DictationCoordinator& coordinator_;
    SettingsStore& settings_;
    OverlayPresentationModel& presentation_;
    FrameClock& clock_;
    std::function<bool()> reducesMotion_;

    OverlayControlButton* pause_;
    OverlayControlButton* cancelRecording_;
    OverlayControlButton* resume_;
    OverlayControlButton* cancelTranscription_;
    OverlayControlButton* done_;
    // What screen readers find besides the buttons; they draw nothing.
    QWidget* promptElement_;
    QWidget* arrangeTextElement_;

    OverlayPose poseFrom_;
    OverlayPose poseTo_;
    double poseStartedAt_ = 0;
    double poseDuration_ = 0;
    bool poseTowardsRevealed_ = false;
    std::optional<OverlayControls> shownControls_;
    double fillFrom_ = 0;
    double fillTo_ = 0;
    double fillStartedAt_ = 0;
    double fillDuration_ = 0;
    bool dragging_ = false;
    bool framesRunning_ = false;
    mutable TranscribingWave::Levels waveLevels_{};
    double lastFrameAt_ = 0;
    platform::runtime::Subscription frames_;
    std::vector<platform::runtime::Subscription> subscriptions_;
};

}  // namespace quenly
