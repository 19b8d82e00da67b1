#pragma once

#include "app/OverlayControls.hpp"
#include "app/OverlayPose.hpp"
#include "app/OverlayPresentationModel.hpp"
#include "app/OverlayTransition.hpp"
#include "app/TranscribingWave.hpp"
#include "app/ui/AppTheme.hpp"
#include "platform/runtime/Subscription.hpp"

#include "platform/ui/TextFitting.hpp"

#include <QPainterPath>
#include <QPixmap>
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
    // The opacity of the control layer, of the keyboard prompt, and of the divider between
    // Pause and Cancel, now.
    double controlsOpacity() const;
    double promptOpacity() const;
    double dividerOpacity() const;
    // The levels the meter draws now.
    std::span<const float> shownLevels() const;

    // An error too long for two lines of the glass widens it, up to this width; only then
    // does its text shrink.
    static constexpr double widestGlassWidth = 330;
    double glassWidth() const { return glassWidth_; }
    // The error's lines as drawn; none without an error.
    QStringList messageLines() const;
    // Hears the glass's new width; the panel then widens or narrows around its centre.
    void setGlassWidthChanged(std::function<void(double)> onChange);

    // Without a compositor the glass is drawn on an opaque ground, without its shadow or fades,
    // and the panel is cut to the glass as drawn now, which `onChange` hears (empty while
    // nothing is drawn).
    void setDrawsOpaque(bool opaque);
    void setDrawnShapeChanged(std::function<void(const QPainterPath&)> onChange);
    QPainterPath drawnShape() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // A button that left while its layer fades: drawn from its last look until the fade ends.
    struct FadingButton {
        const OverlayControlButton* button;
        QPixmap look;
        QPoint at;
        const OverlayTransition* group;  // its group's fade, if any
    };

    void refresh();
    void updateCursor();
    void updateFades(const std::optional<OverlayControls>& current, bool showControls, bool prompt);
    void fadeTo(OverlayTransition& transition, double to);
    void setButtonShown(OverlayControlButton* button, bool shown, const OverlayTransition* group);
    double groupOpacity(const OverlayTransition* group) const;
    void syncButtonOpacity();
    void retargetLevels();
    bool isAnimating() const;
    QWidget* accessibleElement(const QString& name, const QRect& area);
    void startPoseChange(bool revealed);
    void updateFill(const std::optional<OverlayControls>& current);
    void onFrame();
    void paintGlass(QPainter& painter) const;
    void paintOpaqueGround(QPainter& painter, const AppTheme::OverlaySurface& surface) const;
    void paintLive(QPainter& painter) const;
    void paintAcknowledgement(QPainter& painter) const;
    void paintError(QPainter& painter) const;
    platform::ui::FittedText fittedMessage(double glassWidth) const;
    double wantedGlassWidth() const;
    void updateGlassWidth();
    void sendDrawnShape();
    QRectF glass() const;
    void paintArrangeSurface(QPainter& painter) const;
    void paintControlSurface(QPainter& painter) const;
    void paintPrompt(QPainter& painter) const;
    void paintNoteBorder(QPainter& painter) const;
    bool wantsFrames() const;
    // The levels the meter moves to: the recording's, the synthetic wave's or the still ones.
    std::span<const float> targetLevels() const;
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
    QWidget* arrangeIconElement_;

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
    OverlayTransition controlsLayer_ = OverlayTransition::still(0);
    OverlayTransition recordingGroup_ = OverlayTransition::still(0);
    OverlayTransition resumeGroup_ = OverlayTransition::still(0);
    OverlayTransition prompt_ = OverlayTransition::still(0);
    std::vector<FadingButton> fadingButtons_;
    // The meter springs from `levelsFrom_` to `levelsTo_`; the buffers keep their size.
    std::vector<float> levelsFrom_;
    std::vector<float> levelsTo_;
    double levelsStartedAt_ = 0;
    mutable std::vector<float> levelsShown_;
    bool dragging_ = false;
    bool framesRunning_ = false;
    mutable TranscribingWave::Levels waveLevels_{};
    double lastFrameAt_ = 0;
    double glassWidth_ = 202;
    QPainterPath glassPath_;
    QImage shadow_;
    std::function<void(double)> glassWidthChanged_;
    bool drawsOpaque_ = false;
    std::function<void(const QPainterPath&)> drawnShapeChanged_;
    std::optional<QPainterPath> sentShape_;
    platform::runtime::Subscription frames_;
    std::vector<platform::runtime::Subscription> subscriptions_;
};

}  // namespace quenly
