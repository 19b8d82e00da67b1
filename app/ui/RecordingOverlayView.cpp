/*
 * Draws the floating dictation pill and its control buttons, following the dictation coordinator,
 * the settings and the overlay presentation model. Each observed change only queues refresh().
 * refresh() recomputes the shown controls, fades, fill, button copy, glass width and window shape,
 * and subscribes to the frame clock whenever wantsFrames() reports motion. Animations are kept as
 * endpoints, a start time and a duration, and are evaluated against the clock when read. onFrame()
 * redraws while anything moves and drops its frame subscription once nothing does. paintEvent()
 * draws one of four states, clipped to the glass: arranging, error, acknowledgement or live.
 */
#include "app/ui/RecordingOverlayView.hpp"

#include "app/AudioWaveformGeometry.hpp"
#include "app/DictationCoordinator.hpp"
#include "app/FrameClock.hpp"
#include "app/OverlayAcknowledgement.hpp"
#include "app/OverlayCancelControlCopy.hpp"
#include "app/OverlayCancellationPrompt.hpp"
#include "app/OverlayCenterLabel.hpp"
#include "app/OverlayNoteBorderPlan.hpp"
#include "app/OverlayTimestamp.hpp"
#include "app/SettingsStore.hpp"
#include "app/Spring.hpp"
#include "app/TranscribingWave.hpp"
#include "app/ui/AudioWaveformPainter.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/OverlayControlButton.hpp"
#include "app/ui/OverlayNoteBorder.hpp"
#include "app/ui/PillSurfaceStyle.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/AngularGradient.hpp"
#include "platform/ui/ContinuousCorners.hpp"
#include "platform/ui/ImageBlur.hpp"
#include "platform/ui/OverlayWindow.hpp"
#include "platform/ui/SymbolImage.hpp"
#include "platform/ui/TextFitting.hpp"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <string_view>

namespace quenly {

using platform::ui::AngularGradient;
using platform::ui::ContinuousCorners;
using platform::ui::TextFitting;

namespace {

using Kind = DictationPhase::Kind;

// The glass sits 8 points in from the widget on each side, a 202 by 44 pill in a 218 by 60 widget,
// and the margin holds the blurred shadow.
constexpr double glassRadius = 14;
constexpr double narrowGlass = 202;
// The widest the glass grows to show an error whole; beyond it the text shrinks.
constexpr double widestGlass = RecordingOverlayView::widestGlassWidth;
// The error's text starts after its symbol: 12 padding, the symbol, 5, the text, 12 padding.
constexpr double errorTextInset = 12 + 11 + 5 + 12;
const QRectF glassRect(8, 8, narrowGlass, 44);
// The meter spans y 16 to 36 and the timestamp footer 36 to 44 below it. The meter and the label
// slot are both centred on the glass centre at x 109.
const QRectF meterRect(20, 16, 178, 20);
const QRectF footerRect(20, 36, 178, 8);
const QRectF slotRect(34, 16.5, 150, 19);
const QRectF arrangeIconRect(20, 24, 12, 12);
const QRectF arrangeTextRect(40, 8, 116, 44);
constexpr std::string_view arrangeSymbol = "arrow.up.and.down.and.arrow.left.and.right";
const QString arrangeText = QStringLiteral("Drag to place");
// The wave and the border redraw at most 30 times a second when nothing else moves.
constexpr double waveInterval = 1.0 / 30;
// The meter follows new levels with a critically damped spring.
constexpr Spring meterSpring{0.12, 1};

// The left edge stays at 8 for every width, so a wider glass grows to the right; updateGlassWidth
// resizes the widget to width + 16 to match.
QPainterPath glassPathOf(double width) {
    return ContinuousCorners::roundedRect(QRectF(8, 8, width, 44), glassRadius);
}

// The narrow path is built once and shared. A view that later narrows again goes back to this copy
// rather than rebuilding it.
const QPainterPath& glassPath() {
    static const QPainterPath path = glassPathOf(narrowGlass);
    return path;
}

// Multiplies the colour's own alpha: a colour at alpha 0.5 faded by 0.72 ends at 0.36.
QColor faded(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Rounds to the nearest whole pixel with a floor of 1, so 10.5 becomes 11 and 6.5 becomes 7.
QFont systemFont(double pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(std::max(1, int(pixels + 0.5)));
    font.setWeight(weight);
    return font;
}

// The glass's shadow: black at 0.26, blurred by 7, 2 points down.
QImage glassShadow(double width) {
    // The image has the widget's size for that width, so the shadow can be drawn at the widget's
    // origin without offsets.
    QImage image(int(width) + 16, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(glassPathOf(width).translated(0, 2), QColor(0, 0, 0, 66));
    painter.end();
    return platform::ui::ImageBlur::blurred(image, 7);
}

// The narrow glass's shadow, made once.
const QImage& narrowShadow() {
    // Used whenever shadow_ is null, which updateGlassWidth arranges for the narrow width.
    static const QImage shadow = glassShadow(narrowGlass);
    return shadow;
}

// A symbol inked with a gradient across its own box, leading to trailing.
QImage gradientSymbol(std::string_view name, const QColor& leading, const QColor& trailing, int pixels) {
    // The symbol is rendered white and then filled with the gradient under SourceIn. The fill
    // keeps the symbol's alpha but takes the gradient's colour, and the gradient spans the image's
    // full width.
    QImage image = platform::ui::SymbolImage::render(name, Qt::white, pixels);
    QLinearGradient gradient(0, 0, image.width(), 0);
    gradient.setColorAt(0, leading);
    gradient.setColorAt(1, trailing);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), gradient);
    return image;
}

// Text set on one line or more of `area`'s width, shrunk and cut as it needs.
void drawFitted(QPainter& painter, const QString& text, const QFont& font, const QRectF& area, int lineLimit,
                double minimumScale, Qt::Alignment alignment) {
    TextFitting::draw(painter, TextFitting::fit(text, font, area.width(), lineLimit, minimumScale), area, alignment);
}

}  // namespace

// The buttons are children with fixed geometry in widget coordinates. Pause and cancel-recording
// split the narrow glass into 8–109 and 109–210, resume and cancel-transcription each cover it
// whole, and done sits near the right. The accessible elements are hidden, mouse-transparent
// children that only carry names for screen readers.
RecordingOverlayView::RecordingOverlayView(DictationCoordinator& coordinator, OverlayPresentationModel& presentation,
                                           FrameClock& clock, std::function<bool()> reducesMotion,
                                           std::shared_ptr<platform::ui::HapticFeedback> haptics, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      settings_(*coordinator.services().settings),
      presentation_(presentation),
      clock_(clock),
      reducesMotion_(std::move(reducesMotion)),
      pause_(new OverlayControlButton(clock, haptics, this)),
      cancelRecording_(new OverlayControlButton(clock, haptics, this)),
      resume_(new OverlayControlButton(clock, haptics, this)),
      cancelTranscription_(new OverlayControlButton(clock, haptics, this)),
      done_(new OverlayControlButton(clock, haptics, this)),
      promptElement_(accessibleElement(QStringLiteral("Press Escape again to cancel"), QRect(8, 8, 202, 44))),
      arrangeTextElement_(accessibleElement(arrangeText, arrangeTextRect.toRect())),
      // Named after the symbol's words, as screen readers read a symbol without a label.
      arrangeIconElement_(accessibleElement(QStringLiteral("Arrow up and down and arrow left and right"),
                                            arrangeIconRect.toRect())) {
    // Translucent so that only the glass and its shadow show, not the widget's rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(218, 60);
    glassPath_ = glassPath();
    pause_->setGeometry(8, 8, 101, 44);
    cancelRecording_->setGeometry(109, 8, 101, 44);
    resume_->setGeometry(8, 8, 202, 44);
    cancelTranscription_->setGeometry(8, 8, 202, 44);
    done_->setGeometry(160, 19, 42, 22);
    pause_->setCopy(QStringLiteral("Pause"), QStringLiteral("Pause recording"), 1);
    resume_->setCopy(QStringLiteral("Resume recording"), QStringLiteral("Resume recording"), 1);
    done_->setCopy(QStringLiteral("Done"), QStringLiteral("Done arranging the overlay"), 1);
    QObject::connect(pause_, &QAbstractButton::clicked, [this] { coordinator_.pauseRecording(); });
    QObject::connect(resume_, &QAbstractButton::clicked, [this] { coordinator_.resumeRecording(); });
    QObject::connect(cancelRecording_, &QAbstractButton::clicked, [this] {
        coordinator_.requestCancellation(CancellationConfirmationSource::pointer(OverlayCancelTarget::recording));
    });
    QObject::connect(cancelTranscription_, &QAbstractButton::clicked, [this] {
        coordinator_.requestCancellation(CancellationConfirmationSource::pointer(OverlayCancelTarget::transcription));
    });
    QObject::connect(done_, &QAbstractButton::clicked, [this] { presentation_.finishArranging(); });

    // Both ends start at the present reveal and collapse state, so the view opens at rest.
    poseFrom_ = poseTo_ = OverlayPose::of(presentation_.isRevealed.value(), presentation_.collapse.value());
    // Values arrive before their properties hold them: the refresh runs on the next turn of
    // the view's own reads, so each observer only schedules it.
    const auto later = [this] { QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection); };
    // Every value the drawing reads funnels into the same deferred refresh, so a burst of changes
    // in one turn costs one refresh per change but reads settled values.
    subscriptions_.push_back(coordinator_.subscribePhase([later](const DictationPhase&) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeAudioLevels([later](const std::vector<float>&) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeRecordingElapsed([later](double) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeIsRecordingPaused([later](bool) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeIsDailyNoteMode([later](bool) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeCancellationConfirmation(
        [later](const std::optional<CancellationConfirmationSource>&) { later(); }));
    subscriptions_.push_back(settings_.subscribeAppAppearance([later](AppAppearance) { later(); }));
    subscriptions_.push_back(settings_.subscribeWaveformPalette([later](WaveformPalette) { later(); }));
    subscriptions_.push_back(presentation_.isHovered.subscribe([later](bool) { later(); }));
    subscriptions_.push_back(presentation_.isArranging.subscribe([later](bool) { later(); }));
    // The reveal flag goes straight to startPoseChange rather than through refresh. Dropping
    // repeated values keeps a repeat from restarting a pose animation that is already under way.
    subscriptions_.push_back(presentation_.isRevealed.subscribe(
        [this](bool revealed) { startPoseChange(revealed); }, {.removeDuplicates = true}));
    // The first refresh sets fill, fades, width and shape before any observer fires.
    refresh();
}

RecordingOverlayView::~RecordingOverlayView() = default;

// Parented to this view, so the view's destruction removes them.
QWidget* RecordingOverlayView::accessibleElement(const QString& name, const QRect& area) {
    auto* element = new QWidget(this);
    element->setAttribute(Qt::WA_TransparentForMouseEvents);
    element->setAccessibleName(name);
    element->setGeometry(area);
    element->hide();
    return element;
}

// Nothing means this phase and hover state show no controls.
std::optional<OverlayControls> RecordingOverlayView::controls() const {
    return OverlayControlsRule::resolve(coordinator_.phase(), coordinator_.isRecordingPaused(),
                                        presentation_.isHovered.value());
}

// A non-positive duration means the change took effect at once. Otherwise the elapsed fraction
// goes through the curve for the direction: with a duration of 0.3 and 0.15 elapsed, the curve's
// progress at 0.5 places the pose between the two ends.
OverlayPose RecordingOverlayView::pose() const {
    if (poseDuration_ <= 0) return poseTo_;
    const double fraction = std::clamp((clock_.now() - poseStartedAt_) / poseDuration_, 0.0, 1.0);
    // Exactly the end pose once there: a collapsed pill draws nothing at all.
    if (fraction >= 1) return poseTo_;
    return OverlayPose::between(poseFrom_, poseTo_, OverlayPose::curve(poseTowardsRevealed_).progress(fraction));
}

// Starting from pose() rather than poseFrom_ means a reveal reversed halfway continues from where
// the pill stands instead of jumping back.
void RecordingOverlayView::startPoseChange(bool revealed) {
    // The plan is in place before the flag changes.
    poseFrom_ = pose();
    poseTo_ = OverlayPose::of(revealed, presentation_.collapse.value());
    poseStartedAt_ = clock_.now();
    poseDuration_ = presentation_.duration.value();
    poseTowardsRevealed_ = revealed;
    refresh();
}

// Straight interpolation from fillFrom_ to fillTo_, always along the reveal curve; a non-positive
// duration yields the target at once.
double RecordingOverlayView::fill() const {
    if (fillDuration_ <= 0) return fillTo_;
    const double fraction = std::clamp((clock_.now() - fillStartedAt_) / fillDuration_, 0.0, 1.0);
    return fillFrom_ + (fillTo_ - fillFrom_) * OverlayPose::curve(true).progress(fraction);
}

// A first appearance or reduced motion jumps straight to the target. A switch between sets, say
// recording to transcribing, animates from the current fill. When no controls show, the fill is
// left alone, so a layer fading out keeps the fill it had.
void RecordingOverlayView::updateFill(const std::optional<OverlayControls>& current) {
    if (current) {
        const double target = OverlayControlsRule::fillFraction(*current);
        // Controls that appear come with their fill in place; a change between sets grows or shrinks it.
        if (!shownControls_ || reducesMotion()) {
            fillFrom_ = fillTo_ = target;
            fillDuration_ = 0;
        } else if (target != fillTo_) {
            fillFrom_ = fill();
            fillTo_ = target;
            fillStartedAt_ = clock_.now();
            fillDuration_ = OverlayControlsRule::fillDuration(target);
        }
    }
    shownControls_ = current;
}

double RecordingOverlayView::controlsOpacity() const { return controlsLayer_.valueAt(clock_.now()); }

double RecordingOverlayView::promptOpacity() const { return prompt_.valueAt(clock_.now()); }

// The divider only separates pause from cancel-recording, so it fades with the recording group.
double RecordingOverlayView::dividerOpacity() const { return recordingGroup_.valueAt(clock_.now()); }

// A null group stands for the transcription button, which has no group, and counts as fully shown.
double RecordingOverlayView::groupOpacity(const OverlayTransition* group) const {
    return group ? group->valueAt(clock_.now()) : 1;
}

void RecordingOverlayView::fadeTo(OverlayTransition& transition, double to) {
    if (transition.to == to) return;
    const double now = clock_.now();
    transition = OverlayTransition::easeOut(transition.valueAt(now), to, now, reducesMotion() ? 0.08 : 0.11);
}

void RecordingOverlayView::updateFades(const std::optional<OverlayControls>& current, bool showControls,
                                       bool prompt) {
    fadeTo(controlsLayer_, showControls ? 1 : 0);
    fadeTo(prompt_, prompt ? 1 : 0);
    // A layer on its way out keeps the groups it showed.
    if (current) {
        fadeTo(recordingGroup_, current == OverlayControls::recording ? 1 : 0);
        fadeTo(resumeGroup_, current == OverlayControls::paused ? 1 : 0);
    }
    setButtonShown(pause_, showControls && current == OverlayControls::recording, &recordingGroup_);
    setButtonShown(cancelRecording_, showControls && current == OverlayControls::recording, &recordingGroup_);
    setButtonShown(resume_, showControls && current == OverlayControls::paused, &resumeGroup_);
    setButtonShown(cancelTranscription_, showControls && current == OverlayControls::transcribing, nullptr);
}

// The view keeps a fading snapshot only when a visible button is hidden while the view itself is
// visible. The button is photographed at full opacity and kept with its position and group, so
// paintControlSurface can fade the image out after the real button has gone. Any older snapshot of
// the same button is dropped first, so there is never more than one.
void RecordingOverlayView::setButtonShown(OverlayControlButton* button, bool shown, const OverlayTransition* group) {
    std::erase_if(fadingButtons_, [button](const FadingButton& fading) { return fading.button == button; });
    if (!shown && button->isVisible() && isVisible()) {
        button->setLayerOpacity(1);
        fadingButtons_.push_back({button, button->grab(), button->pos(), group});
    }
    button->setVisible(shown);
}

// One frame interval is added to each duration so the frame landing at the very end is still
// drawn. The spring counts only while its endpoints differ and its settling time has not passed.
bool RecordingOverlayView::isAnimating() const {
    const double now = clock_.now();
    const bool filling = fillDuration_ > 0 && now - fillStartedAt_ < fillDuration_ + FrameClock::frameInterval;
    const bool posing = poseDuration_ > 0 && now - poseStartedAt_ < poseDuration_ + FrameClock::frameInterval;
    const bool springing = levelsFrom_ != levelsTo_ && now - levelsStartedAt_ < meterSpring.settlingTime();
    return filling || posing || springing || controlsLayer_.isRunning(now) || recordingGroup_.isRunning(now) ||
           resumeGroup_.isRunning(now) || prompt_.isRunning(now);
}

// A hidden view never wants frames. The wave during preparing and transcribing and the turning
// note border want them only when motion is not reduced.
bool RecordingOverlayView::wantsFrames() const {
    if (!isVisible()) return false;
    const bool posing = isAnimating();
    const Kind kind = coordinator_.phase().kind();
    const bool waving = (kind == Kind::preparing || kind == Kind::transcribing) && !reducesMotion();
    const bool turning = OverlayNoteBorderPlan::resolve(coordinator_.phase(), coordinator_.isDailyNoteMode(),
                                                        reducesMotion())
                             .has_value() &&
                         !reducesMotion();
    return posing || waving || turning;
}

// When frames are no longer wanted, the subscription is dropped but this last frame is still
// drawn. Snapshots whose combined opacity has reached 0 are removed. If only the wave or the
// border moves, frames closer than 1/30 s apart are skipped; at 60 frames a second, every other
// one draws. The 1e-9 slack keeps a frame exactly 1/30 s later from being skipped through
// rounding.
void RecordingOverlayView::onFrame() {
    if (!wantsFrames()) {
        framesRunning_ = false;
        frames_.cancel();
    }
    // Poses, fades and the meter's spring move every frame; the wave and the border need no
    // more than 30 a second.
    const bool animating = isAnimating();
    const double now = clock_.now();
    std::erase_if(fadingButtons_, [this](const FadingButton& fading) {
        return controlsOpacity() * groupOpacity(fading.group) <= 0;
    });
    if (!animating && now - lastFrameAt_ < waveInterval - 1e-9) return;
    if (now - lastFrameAt_ >= waveInterval - 1e-9) {
        lastFrameAt_ = now;
        retargetLevels();
    }
    syncButtonOpacity();
    sendDrawnShape();
    update();
}

// While hidden the view wants no frames and takes no snapshots, so showing it refreshes to restart
// frames and sync the state.
void RecordingOverlayView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// The cancellation prompt hides the controls, and arranging hides both controls and prompt.
// updateFill runs before updateFades because it compares against the previously shown controls.
// The width is updated before the shape is sent, so the shape uses the new width. framesRunning_
// stops a second frame subscription from replacing the live one; onFrame clears it when frames
// stop.
void RecordingOverlayView::refresh() {
    const auto current = controls();
    const bool arranging = presentation_.isArranging.value();
    const bool prompt = OverlayCancellationPrompt::resolve(coordinator_.cancellationConfirmation()).has_value();
    const bool showControls = current && !arranging && !prompt;
    updateFill(current);
    updateFades(current, showControls, prompt && !arranging);
    retargetLevels();
    done_->setVisible(arranging);
    updateCursor();
    arrangeTextElement_->setVisible(arranging);
    arrangeIconElement_->setVisible(arranging);
    promptElement_->setVisible(prompt && !arranging);
    const auto recordingCopy =
        OverlayCancelControlCopy::resolve(OverlayCancelTarget::recording, coordinator_.cancellationConfirmation());
    // The cancel buttons' title, label and line limit change while a cancellation awaits
    // confirmation.
    cancelRecording_->setCopy(QString::fromStdString(recordingCopy.title),
                              QString::fromStdString(recordingCopy.accessibilityLabel), recordingCopy.lineLimit);
    const auto transcriptionCopy =
        OverlayCancelControlCopy::resolve(OverlayCancelTarget::transcription, coordinator_.cancellationConfirmation());
    cancelTranscription_->setCopy(QString::fromStdString(transcriptionCopy.title),
                                  QString::fromStdString(transcriptionCopy.accessibilityLabel),
                                  transcriptionCopy.lineLimit);
    const auto& surface = currentSurface();
    // All five buttons take the current surface, so they follow appearance changes together.
    for (auto* button : {pause_, cancelRecording_, resume_, cancelTranscription_, done_}) button->setSurface(surface);
    syncButtonOpacity();
    updateGlassWidth();
    sendDrawnShape();
    if (wantsFrames() && !framesRunning_) {
        framesRunning_ = true;
        frames_ = clock_.subscribe([this] { onFrame(); });
    }
    update();
}

QRectF RecordingOverlayView::glass() const { return QRectF(8, 8, glassWidth_, 44); }

// The message's whitespace is collapsed first. It is then fitted to at most two lines, shrinking
// to no less than 0.82 of its size, within the glass width minus the 40-point inset.
platform::ui::FittedText RecordingOverlayView::fittedMessage(double width) const {
    const QString message = QString::fromStdString(coordinator_.phase().message()).simplified();
    return TextFitting::fit(message, systemFont(10.5, QFont::Normal), width - errorTextInset, 2, 0.82);
}

// Empty outside the error phase and while arranging, when the error is not drawn.
QStringList RecordingOverlayView::messageLines() const {
    if (coordinator_.phase().kind() != Kind::error || presentation_.isArranging.value()) return {};
    return fittedMessage(glassWidth_).lines;
}

// Outside an error, or while arranging, the glass stays narrow. An error that fits the narrow
// glass keeps it, and one that does not fit even the widest takes the widest and lets the text
// shrink or cut.
double RecordingOverlayView::wantedGlassWidth() const {
    if (coordinator_.phase().kind() != Kind::error || presentation_.isArranging.value()) return narrowGlass;
    const QString whole = QString::fromStdString(coordinator_.phase().message()).simplified();
    const auto fitsWhole = [&](double width) {
        const auto fitted = fittedMessage(width);
        // Fits whole only when nothing was shrunk and no text was cut: the fitted lines, joined,
        // must give back the whole message.
        return fitted.scale == 1 && fitted.lines.join(QLatin1Char(' ')).simplified() == whole;
    };
    if (fitsWhole(narrowGlass)) return narrowGlass;
    if (!fitsWhole(widestGlass)) return widestGlass;
    // Even widths, so that the panel keeps its centre on whole points.
    int fitting = int(widestGlass) / 2, overflowing = int(narrowGlass) / 2;
    while (fitting - overflowing > 1) {
        const int middle = (fitting + overflowing) / 2;
        (fitsWhole(2.0 * middle) ? fitting : overflowing) = middle;
    }
    return 2.0 * fitting;
}

// Nothing happens unless the width changes. A narrow glass clears shadow_, so that painting falls
// back to the cached narrow shadow. The widget is resized to width + 16, and the callback tells
// its owner of the new width.
void RecordingOverlayView::updateGlassWidth() {
    const double wanted = wantedGlassWidth();
    if (wanted == glassWidth_) return;
    glassWidth_ = wanted;
    glassPath_ = wanted == narrowGlass ? glassPath() : glassPathOf(wanted);
    shadow_ = wanted == narrowGlass ? QImage() : glassShadow(wanted);
    resize(int(wanted) + 16, 60);
    if (glassWidthChanged_) glassWidthChanged_(wanted);
}

void RecordingOverlayView::setGlassWidthChanged(std::function<void(double)> onChange) {
    glassWidthChanged_ = std::move(onChange);
}

// Clearing sentShape_ forces the shape to be sent again even when it has not changed, so the new
// mode starts from a known window shape.
void RecordingOverlayView::setDrawsOpaque(bool opaque) {
    drawsOpaque_ = opaque;
    sentShape_.reset();
    sendDrawnShape();
    update();
}

// A newly set receiver is given the current shape at once rather than waiting for the next change.
void RecordingOverlayView::setDrawnShapeChanged(std::function<void(const QPainterPath&)> onChange) {
    drawnShapeChanged_ = std::move(onChange);
    sentShape_.reset();
    sendDrawnShape();
}

// Uses the same transform as paintEvent, so the window's shape matches what is drawn. A fully
// transparent pose gives an empty path. Scaling height by 0.5 about the bottom at y 52 moves the
// glass top from 8 to 30.
QPainterPath RecordingOverlayView::drawnShape() const {
    const OverlayPose now = pose();
    if (now.opacity <= 0) return {};
    const QPointF anchor(8 + glassWidth_ / 2, glass().bottom());
    QTransform transform;
    transform.translate(anchor.x(), anchor.y() + now.offsetDown);
    transform.scale(now.scaleX, now.scaleY);
    transform.translate(-anchor.x(), -anchor.y());
    return transform.map(glassPath_);
}

// Only an opaque window needs its shape. Comparing with the last shape sent keeps frames that do
// not move the pill from sending it again.
void RecordingOverlayView::sendDrawnShape() {
    if (!drawsOpaque_ || !drawnShapeChanged_) return;
    QPainterPath shape = drawnShape();
    if (shape == sentShape_) return;
    sentShape_ = shape;
    drawnShapeChanged_(shape);
}

// Each button takes the layer's opacity times its group's. The transcription button has no group
// and follows the layer alone.
void RecordingOverlayView::syncButtonOpacity() {
    const double layer = controlsOpacity();
    pause_->setLayerOpacity(layer * groupOpacity(&recordingGroup_));
    cancelRecording_->setLayerOpacity(layer * groupOpacity(&recordingGroup_));
    resume_->setLayerOpacity(layer * groupOpacity(&resumeGroup_));
    cancelTranscription_->setLayerOpacity(layer);
}

// Equal levels leave the spring as it is. A change in bar count, or reduced motion, jumps both
// ends to the target. Otherwise the spring restarts from the bars' present heights.
void RecordingOverlayView::retargetLevels() {
    const std::span<const float> target = targetLevels();
    if (std::ranges::equal(target, levelsTo_)) return;
    if (target.size() != levelsTo_.size() || reducesMotion()) {
        levelsFrom_.assign(target.begin(), target.end());
        levelsTo_.assign(target.begin(), target.end());
        return;
    }
    // From where the bars stand now, so a new level never makes them jump.
    const std::span<const float> shown = shownLevels();
    std::ranges::copy(shown, levelsFrom_.begin());
    std::ranges::copy(target, levelsTo_.begin());
    levelsStartedAt_ = clock_.now();
}

// After the settling time the target is returned directly. Before that, the bars are interpolated
// into levelsShown_, so the span refers to a member buffer that the next call overwrites.
std::span<const float> RecordingOverlayView::shownLevels() const {
    const double elapsed = clock_.now() - levelsStartedAt_;
    if (elapsed >= meterSpring.settlingTime()) return levelsTo_;
    const double progress = meterSpring.progress(elapsed);
    levelsShown_.resize(levelsTo_.size());
    for (std::size_t i = 0; i < levelsTo_.size(); ++i)
        levelsShown_[i] = float(levelsFrom_[i] + (levelsTo_[i] - levelsFrom_[i]) * progress);
    return levelsShown_;
}

const AppTheme::OverlaySurface& RecordingOverlayView::currentSurface() const {
    return PillSurfaceStyle::surface(settings_.appAppearance(),
                                     platform::ui::Appearance::isDark() ? ColorScheme::dark : ColorScheme::light);
}

// ---- Painting ----

void RecordingOverlayView::paintEvent(QPaintEvent*) {
    // A fully transparent pose draws nothing, not even the shadow.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const OverlayPose now = pose();
    if (now.opacity <= 0) return;
    // An opaque window cannot fade: its shape follows the pose instead.
    if (!drawsOpaque_) painter.setOpacity(now.opacity);
    // Scaled about the pill's bottom centre, then moved down.
    const QPointF anchor(8 + glassWidth_ / 2, glass().bottom());
    painter.translate(anchor.x(), anchor.y() + now.offsetDown);
    painter.scale(now.scaleX, now.scaleY);
    painter.translate(-anchor.x(), -anchor.y());

    // The shadow is drawn only when the window is translucent. The narrow glass uses the shared
    // cached shadow.
    if (!drawsOpaque_) painter.drawImage(QPointF(0, 0), shadow_.isNull() ? narrowShadow() : shadow_);
    paintGlass(painter);
    painter.save();
    // The glass path clips everything after the glass itself, so no state's content can spill past
    // its rounded edge.
    painter.setClipPath(glassPath_);
    const Kind kind = coordinator_.phase().kind();
    if (presentation_.isArranging.value()) {
        paintArrangeSurface(painter);
    } else if (kind == Kind::error) {
        paintError(painter);
    } else if (OverlayAcknowledgement::isShown(coordinator_.phase())) {
        paintAcknowledgement(painter);
    } else {
        paintLive(painter);
        paintNoteBorder(painter);
        paintControlSurface(painter);
        paintPrompt(painter);
    }
    painter.restore();
}

void RecordingOverlayView::paintGlass(QPainter& painter) const {
    const auto& surface = currentSurface();
    if (drawsOpaque_) {
        paintOpaqueGround(painter, surface);
    } else {
        painter.fillPath(glassPath_, surface.scrim);
        painter.fillPath(glassPath_, surface.tint);
    }
    ContinuousCorners::strokeInside(painter, glass(), glassRadius, surface.hairline, 0.75);
}

// The transform is reset because the region comes from the shape, which already includes the pose
// transform. The three fills are stacked over the whole widget, and the clip limits them to the
// window's cut.
void RecordingOverlayView::paintOpaqueGround(QPainter& painter, const AppTheme::OverlaySurface& surface) const {
    // The window is cut to whole pixels, the glass's edge is antialiased: the ground fills every
    // pixel of the cut the window has (the shape last sent), so that none of them shows black.
    painter.save();
    painter.resetTransform();
    painter.setClipRegion(platform::ui::OverlayWindow::regionOf(sentShape_.value_or(drawnShape())));
    // With nothing to show through, the glass lies on a neutral grey as it would on a desktop.
    for (const QColor& color : {QColor(128, 128, 128), surface.scrim, surface.tint}) painter.fillRect(rect(), color);
    painter.restore();
}

// The timestamp shows only while recording. The centre label, when there is one, sits on a frosted
// slot over the meter.
void RecordingOverlayView::paintLive(QPainter& painter) const {
    const auto& surface = currentSurface();
    const Kind kind = coordinator_.phase().kind();
    AudioWaveformPainter::paint(painter, meterRect, shownLevels(), settings_.waveformPalette(), surface.colorScheme);
    if (kind == Kind::recording) {
        painter.setPen(faded(surface.secondaryText, 0.72));
        drawFitted(painter, QString::fromStdString(OverlayTimestamp::text(coordinator_.recordingElapsed())),
                   systemFont(6.5, QFont::Medium), footerRect, 1, 1, Qt::AlignHCenter);
    }
    const auto label =
        OverlayCenterLabel::resolve(coordinator_.phase(), controls(), coordinator_.cancellationConfirmation());
    if (!label) return;
    paintBlurredMeter(painter, QSizeF(178, 47), ContinuousCorners::capsule(slotRect), faded(surface.slotScrim, 0.22));
    ContinuousCorners::strokeInside(painter, slotRect, slotRect.height() / 2, surface.hairline, 0.5);
    painter.setPen(surface.slotText);
    drawFitted(painter, QString::fromStdString(label->text), systemFont(11.5, QFont::DemiBold), slotRect, 1, 0.92,
               Qt::AlignHCenter);
}

// Recording shows live levels. Preparing and transcribing show the moving wave unless motion is
// reduced. Every other case shows resting levels. The wave is stored in waveLevels_, so the
// returned span outlives this call.
std::span<const float> RecordingOverlayView::targetLevels() const {
    const Kind kind = coordinator_.phase().kind();
    if (kind == Kind::recording) return coordinator_.audioLevels();
    if ((kind == Kind::preparing || kind == Kind::transcribing) && !reducesMotion()) {
        waveLevels_ = TranscribingWave::levels(clock_.now());
        return waveLevels_;
    }
    return TranscribingWave::restingLevels();
}

// The meter is drawn again into an image with a 9-point margin each side, so a 178 by 47 frame
// becomes 196 by 65. The image is blurred by 6, centred on the shape, clipped to it and covered
// with the scrim, which gives a frosted look.
void RecordingOverlayView::paintBlurredMeter(QPainter& painter, QSizeF frame, const QPainterPath& shape,
                                             const QColor& scrim) const {
    // Room for the blur to spread: 1.5 times its radius of 6.
    constexpr double margin = 9;
    QImage meter((frame + QSizeF(2 * margin, 2 * margin)).toSize(), QImage::Format_ARGB32_Premultiplied);
    meter.fill(Qt::transparent);
    QPainter meterPainter(&meter);
    AudioWaveformPainter::paint(meterPainter, QRectF(QPointF(margin, margin), frame), shownLevels(),
                                settings_.waveformPalette(), currentSurface().colorScheme);
    meterPainter.end();
    const QPointF centre = shape.boundingRect().center();
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.drawImage(centre - QPointF(meter.width() / 2.0, meter.height() / 2.0),
                      platform::ui::ImageBlur::blurred(meter, 6));
    painter.fillPath(shape, scrim);
    painter.restore();
}

// The symbol, the 5-point gap and the title are centred as one group: left = 109 − (12 + 5 + title
// width) / 2. The title's box is 1 point wider than measured.
void RecordingOverlayView::paintAcknowledgement(QPainter& painter) const {
    const auto& surface = currentSurface();
    const auto acknowledgement = OverlayAcknowledgement::of(coordinator_.phase());
    const QColor accent = PillSurfaceStyle::accent(coordinator_.phase(), settings_.waveformPalette(), surface);
    const double symbolSize = 12;
    const platform::ui::FittedText title =
        TextFitting::fit(QString::fromStdString(acknowledgement.title), systemFont(11.5, QFont::DemiBold),
                         meterRect.width() - symbolSize - 5, 1, 1);
    const double titleWidth = title.size().width();
    const double left = glassRect.center().x() - (symbolSize + 5 + titleWidth) / 2;
    const QImage symbol = platform::ui::SymbolImage::render(acknowledgement.symbol, accent, int(symbolSize));
    painter.drawImage(QRectF(left, glassRect.center().y() - symbolSize / 2, symbolSize, symbolSize), symbol);
    painter.setPen(surface.primaryText);
    TextFitting::draw(painter, title, QRectF(left + symbolSize + 5, glassRect.top(), titleWidth + 1, glassRect.height()),
                      Qt::AlignLeft);
}

// The symbol sits at x 20 and the text starts at 36. Its box is glassWidth_ − 40 wide, so its
// right end follows the glass as it widens.
void RecordingOverlayView::paintError(QPainter& painter) const {
    const auto& surface = currentSurface();
    const QColor accent = PillSurfaceStyle::accent(coordinator_.phase(), settings_.waveformPalette(), surface);
    const double symbolSize = 11;
    const QImage symbol =
        platform::ui::SymbolImage::render("exclamationmark.triangle.fill", accent, int(symbolSize));
    painter.drawImage(QRectF(20, glassRect.center().y() - symbolSize / 2, symbolSize, symbolSize), symbol);
    const QRectF area(20 + symbolSize + 5, 10, glassWidth_ - errorTextInset, 40);
    painter.setPen(surface.primaryText);
    TextFitting::draw(painter, fittedMessage(glassWidth_), area, Qt::AlignLeft);
}

// The fill bar spans the narrow glass times fill(), so a fill of 0.5 covers 101 points from x 8.
// Snapshots of fading buttons are drawn last, each at the layer's opacity times its group's.
void RecordingOverlayView::paintControlSurface(QPainter& painter) const {
    const double layer = controlsOpacity();
    if (layer <= 0) return;
    const auto& surface = currentSurface();
    painter.save();
    painter.setOpacity(painter.opacity() * layer);
    paintBlurredMeter(painter, QSizeF(230, 72), glassPath(), faded(surface.slotScrim, 0.4));
    painter.fillRect(QRectF(glassRect.left(), glassRect.top(), glassRect.width() * fill(), glassRect.height()),
                     surface.controlFill);
    painter.fillRect(QRectF(glassRect.center().x() - 0.25, glassRect.top(), 0.5, glassRect.height()),
                     faded(surface.hairline, dividerOpacity()));
    const double base = painter.opacity();
    for (const FadingButton& fading : fadingButtons_) {
        painter.setOpacity(base * groupOpacity(fading.group));
        painter.drawPixmap(fading.at, fading.look);
    }
    painter.restore();
}

// This draws nothing once the prompt's fade has reached 0.
void RecordingOverlayView::paintPrompt(QPainter& painter) const {
    const double opacity = promptOpacity();
    if (opacity <= 0) return;
    // The only prompt there is; it stays while it fades out after the confirmation ended.
    const auto prompt = OverlayCancellationPrompt::resolve(CancellationConfirmationSource::keyboard());
    const auto& surface = currentSurface();
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    paintBlurredMeter(painter, QSizeF(230, 72), glassPath(), faded(surface.slotScrim, 0.4));
    painter.setPen(surface.slotText);
    drawFitted(painter, QString::fromStdString(prompt->text), systemFont(12, QFont::DemiBold),
               glassRect.adjusted(2, 0, -2, 0), 1, 0.9, Qt::AlignHCenter);
    painter.restore();
}

// Two strokes: a wide one at half opacity for a glow and a thin one on top. Dividing by 0.5 undoes
// the first multiply, so the thin stroke gets 0.85 of the base opacity. The gradient turns only
// when the plan is animated.
void RecordingOverlayView::paintNoteBorder(QPainter& painter) const {
    const auto plan =
        OverlayNoteBorderPlan::resolve(coordinator_.phase(), coordinator_.isDailyNoteMode(), reducesMotion());
    if (!plan) return;
    const auto& surface = currentSurface();
    const auto stops = OverlayNoteBorder::stops(settings_.waveformPalette(), surface.colorScheme);
    const double angle = plan->isAnimated ? OverlayNoteBorderPlan::timelineAngle(clock_.now()) : 0;
    const QConicalGradient gradient = AngularGradient::clockwise(glassRect.center(), angle, stops);
    painter.save();
    painter.setOpacity(painter.opacity() * 0.5);
    ContinuousCorners::strokeInside(painter, glassRect, glassRadius, gradient, 3.5);
    painter.setOpacity(painter.opacity() / 0.5 * 0.85);
    ContinuousCorners::strokeInside(painter, glassRect, glassRadius, gradient, 1.1);
    painter.restore();
}

// A faint resting wave, enlarged by 4 points up and down, sits behind the move symbol and the
// text. The capsule under the done button is painted here, and the button itself draws over it.
void RecordingOverlayView::paintArrangeSurface(QPainter& painter) const {
    const auto& surface = currentSurface();
    const auto palette = settings_.waveformPalette();
    painter.save();
    painter.setOpacity(painter.opacity() * 0.18);
    AudioWaveformPainter::paint(painter, meterRect.adjusted(0, -4, 0, 4), TranscribingWave::restingLevels(), palette,
                                surface.colorScheme);
    painter.restore();
    const auto [leading, trailing] = paletteStops(palette);
    painter.drawImage(arrangeIconRect, gradientSymbol(arrangeSymbol, systemColor(leading, surface.colorScheme),
                                                      systemColor(trailing, surface.colorScheme),
                                                      int(arrangeIconRect.width())));
    painter.setPen(surface.primaryText);
    drawFitted(painter, arrangeText, systemFont(11.5, QFont::DemiBold), arrangeTextRect, 1, 1, Qt::AlignLeft);
    painter.fillPath(ContinuousCorners::capsule(done_->geometry()), surface.controlHighlight);
}

// ---- Arranging drags ----

void RecordingOverlayView::mousePressEvent(QMouseEvent* event) {
    // Only a left press while arranging starts a drag; any other press goes to the default
    // handling.
    if (!presentation_.isArranging.value() || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

// No position is passed on; the model is only told that a drag is under way.
void RecordingOverlayView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    presentation_.dragChanged();
    event->accept();
}

// The cursor is restored before the model hears the drag ended, so it reflects whether arranging
// still goes on.
void RecordingOverlayView::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    updateCursor();
    presentation_.dragEnded();
    event->accept();
}

void RecordingOverlayView::updateCursor() {
    // The hand offers the drag while arranging, and holds the pill while dragging.
    if (dragging_) {
        setCursor(Qt::ClosedHandCursor);
    } else if (presentation_.isArranging.value()) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
}

}  // namespace quenly
