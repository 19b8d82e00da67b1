#pragma once

#include "app/NotchBubbleLayout.hpp"
#include "app/NotchMotionClock.hpp"
#include "app/NotchPresentationModel.hpp"
#include "app/OverlayControls.hpp"
#include "app/OverlayTransition.hpp"
#include "app/ui/NotchBlobShape.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QPainterPath>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
class HapticFeedback;
}

namespace quenly {

class DictationCoordinator;
class FrameClock;
class NotchWingButton;
class SettingsStore;

// The notch overlay's content: a black bubble hanging from the notch that wobbles with the
// voice inside a turning glow, with pause, resume and cancel controls or small indicators on
// its wings and a message line under them. Drawn dark always. The bubble's motion runs on the
// frame clock only while there is something to follow; the rest repaints when the observed
// values publish. Made each time the panel comes on screen.
class NotchOverlayView final : public QWidget {
public:
    NotchOverlayView(DictationCoordinator& coordinator, NotchPresentationModel& presentation, FrameClock& clock,
                     std::function<bool()> reducesMotion, std::shared_ptr<platform::ui::HapticFeedback> haptics,
                     QWidget* parent = nullptr);
    ~NotchOverlayView() override;

    NotchBubbleLayout::Stage stage() const;
    std::optional<OverlayControls> controls() const;
    // The bubble's size drawn now.
    QSizeF bubbleSize() const;
    const NotchVoiceEnvelope& envelope() const { return motion_.envelope(); }
    // How many times the bubble's motion has moved on.
    int blobFrames() const { return blobFrames_; }
    // The message's lines as drawn; none while no message shows.
    QStringList messageLines() const;

    // Without a compositor the bubble is drawn without its glow, and the panel is cut to the
    // bubble's outline at rest as it grows and shrinks, which `onChange` hears (empty while
    // the bubble is in the notch).
    void setDrawsOpaque(bool opaque);
    void setDrawnShapeChanged(std::function<void(const QPainterPath&)> onChange);
    QPainterPath drawnShape() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void updateBubbleTarget();
    void sendDrawnShape();
    QRectF messageArea() const;
    void updateWings();
    void updateOutcome();
    void showWing(NotchWingButton* wing, bool shown);
    bool hasLeavingWings(double now) const;
    void onFrame();
    bool wantsFrames() const;
    int blobFrameRate() const;
    bool isListening() const;
    QColor accent() const;
    QSizeF panelSize() const;
    void paintBlob(QPainter& painter) const;
    void paintRim(QPainter& painter, const QPainterPath& shape, double intensity) const;
    void paintContent(QPainter& painter) const;
    void paintLeavingWings(QPainter& painter) const;
    void paintLeftIndicator(QPainter& painter, const QRectF& slot) const;
    void paintOutcome(QPainter& painter, const QRectF& slot) const;
    void paintRightIndicator(QPainter& painter, const QRectF& slot) const;
    bool reducesMotion() const { return reducesMotion_ && reducesMotion_(); }

    DictationCoordinator& coordinator_;
    SettingsStore& settings_;
    NotchPresentationModel& presentation_;
    FrameClock& clock_;
    std::function<bool()> reducesMotion_;
    bool drawsOpaque_ = false;
    std::function<void(const QPainterPath&)> drawnShapeChanged_;
    std::optional<QSizeF> sentBubble_;

    NotchWingButton* pause_;
    NotchWingButton* resume_;
    NotchWingButton* cancelRecording_;
    NotchWingButton* cancelTranscription_;

    // A wing leaves at once, taking no clicks and leaving the accessibility tree, and its face
    // fades and shrinks away here.
    struct LeavingWing {
        NotchWingButton* wing;
        OverlayTransition exit;
    };
    std::vector<LeavingWing> leavingWings_;

    NotchMotionClock motion_;
    // Kept from frame to frame, so that the outline allocates nothing once they have grown.
    mutable QPainterPath blobPath_;
    mutable std::vector<NotchBlobShape::Sample> blobSamples_;
    int blobFrames_ = 0;
    double lastBlobFrameAt_ = -1;
    std::optional<NotchBubbleLayout::Stage> shownStage_;
    OverlayTransition width_;
    OverlayTransition height_;
    OverlayTransition contentOpacity_;
    OverlayTransition dot_ = OverlayTransition::still(7);
    // The outcome or error symbol scales in from nothing and fades in, and leaves the same way;
    // `outcomeSymbol_` is the one shown or leaving.
    std::string outcomeSymbol_;
    OverlayTransition outcomeScale_ = OverlayTransition::still(0);
    bool framesRunning_ = false;
    platform::runtime::Subscription frames_;
    std::vector<platform::runtime::Subscription> subscriptions_;
};

}  // namespace quenly
