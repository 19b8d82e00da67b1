/*
 * Draws the notch overlay: a black bubble hanging from the notch with a rim glow, control wings at
 * each side, an outcome symbol, status text and a message. Every observed change from the
 * coordinator, settings or presentation model queues refresh(), which resizes to the panel,
 * retargets the bubble's width, height and content-opacity transitions, configures the wing
 * buttons and starts the outcome symbol's scale, then subscribes to the frame clock while anything
 * moves. onFrame advances the voice motion at the blob's own rate, drops finished wing exits,
 * stops the frames once nothing runs, and repaints. Painting reads every animated value at
 * clock_.now(), drawing blob first and content on top.
 */
#include "app/ui/NotchOverlayView.hpp"

#include "app/DictationCoordinator.hpp"
#include "app/FrameClock.hpp"
#include "app/NotchBlobStyle.hpp"
#include "app/NotchCopy.hpp"
#include "app/OverlayCancelControlCopy.hpp"
#include "app/SettingsStore.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/NotchBlobShape.hpp"
#include "app/ui/NotchRim.hpp"
#include "app/ui/NotchWingButton.hpp"
#include "app/ui/OverlayAccent.hpp"
#include "platform/ui/AngularGradient.hpp"
#include "platform/ui/SymbolImage.hpp"
#include "platform/ui/TextFitting.hpp"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

using Kind = DictationPhase::Kind;
using Stage = NotchBubbleLayout::Stage;

// The wings sit right outside the notch on each side, each 64 points wide; the message area lies
// below the wing row.
constexpr double wingWidth = 64;
constexpr double messageHeight = 30;
// A small tolerance in the blob's frame-rate test so a tick landing a hair early in floating point
// still counts as due.
constexpr double frameSlack = 1e-6;
// Outcome symbols grow from this scale: not zero, which would make the transform singular.
constexpr double minimumOutcomeScale = 0.00001;

// The recording dot grows with the voice.
double dotDiameter(double voice) { return 7 + 5 * voice; }

QColor faded(QColor color, double opacity) {
    // Scales the existing alpha rather than replacing it: a half-transparent colour faded by 0.8
    // ends at 0.4.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QFont systemFont(double pixels, QFont::Weight weight) {
    QFont font;
    // Rounded to the nearest whole pixel and never below 1: 11 stays 11, 8.8 becomes 9.
    font.setPixelSize(std::max(1, int(pixels + 0.5)));
    font.setWeight(weight);
    return font;
}

// Two lines at most: a longer message shrinks a little, then is cut.
platform::ui::FittedText fittedMessage(const QString& message, double width) {
    return platform::ui::TextFitting::fit(message, systemFont(11, QFont::Medium), width, 2, 0.85);
}

// The transcribing waveform's highlight runs from its leading bar to its trailing one and back
// once per turn of the rim while transcribing; the bars it has left stay dim.
constexpr double sweepPeriod = 2.4;
constexpr double sweepDim = 0.35;
constexpr double sweepHalfWidth = 0.3;

// 0 at the leading edge to 1 at the trailing one.
double sweepPosition(double time) {
    // Negative times count as 0. With the 2.4-second period, 0.6 s gives 0.5, 1.2 s reaches 1, and
    // 1.8 s is back at 0.5.
    const double turn = std::fmod(std::max(0.0, time), sweepPeriod) / sweepPeriod;
    return turn < 0.5 ? 2 * turn : 2 - 2 * turn;
}

// The columns of `image` that hold ink, first and last; the symbol's bars lie between them.
std::pair<int, int> inkColumns(const QImage& image) {
    // Starts inverted, so an image with no ink at all returns (width, −1).
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Scans every pixel of the rendered symbol, so the cost grows with the symbol's pixel size
        // on each paint.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            first = std::min(first, x);
            last = std::max(last, x);
        }
    }
    return {first, last};
}

// Alpha across the symbol's ink: full under the highlight, dim elsewhere.
QLinearGradient sweepMask(const QImage& symbol, double position) {
    const auto [first, last] = inkColumns(symbol);
    // The gradient spans only the ink columns, so positions 0 and 1 land on the first and last bar
    // rather than the image's margins.
    QLinearGradient mask(first, 0, last + 1, 0);
    constexpr int stops = 16;
    for (int i = 0; i <= stops; ++i) {
        const double x = double(i) / stops;
        // A triangle falloff: lit is 1 at the position and 0 from 0.3 away, so alpha runs from
        // 0.35 up to 1; a stop 0.15 away gets lit 0.5 and alpha 0.675.
        const double lit = std::max(0.0, 1 - std::abs(x - position) / sweepHalfWidth);
        mask.setColorAt(x, QColor::fromRgbF(0, 0, 0, float(sweepDim + (1 - sweepDim) * lit)));
    }
    return mask;
}

// A symbol centred in `slot`, inked with `brush`; lit only about `highlight` (0 to 1 across its
// ink) when that is not negative.
void paintSymbol(QPainter& painter, const QRectF& slot, const std::string& symbol, double pixels, const QBrush& brush,
                 double highlight = -1) {
    const double ratio = painter.device()->devicePixelRatioF();
    // Rendered in white at device pixels, so the colouring pass can replace its colour while
    // keeping its alpha.
    QImage image = platform::ui::SymbolImage::render(symbol, Qt::white, int(pixels * ratio + 0.5));
    {
        QPainter ink(&image);
        // SourceIn keeps the symbol's alpha and takes the brush's colour, so a gradient lands only
        // on the ink.
        ink.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Stretches slot-width coordinates over the image's pixel width, so a brush laid out
        // across the slot, as the indicator gradient is, spans the whole symbol.
        ink.scale(image.width() / std::max(1.0, slot.width()), 1);
        ink.fillRect(QRectF(0, 0, slot.width(), image.height()), brush);
        if (highlight >= 0) {
            ink.resetTransform();
            // DestinationIn multiplies the ink's alpha by the mask's, dimming bars outside the
            // highlight; the transform is reset because the mask is built in image pixels.
            ink.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            ink.fillRect(image.rect(), sweepMask(image, highlight));
        }
    }
    // Setting the ratio after drawing makes the image paint at its point size, which is then
    // centred in the slot.
    image.setDevicePixelRatio(ratio);
    const QSizeF size = image.deviceIndependentSize();
    painter.drawImage(QPointF(slot.center().x() - size.width() / 2, slot.center().y() - size.height() / 2), image);
}

std::string outcomeSymbol(Kind kind) {
    // Only finished phases have a symbol; every other phase gives an empty string, which
    // updateOutcome takes as no symbol.
    switch (kind) {
        case Kind::inserted: return "checkmark";
        case Kind::copied: return "doc.on.clipboard";
        case Kind::noteSaved: return "note.text.badge.plus";
        case Kind::cancelled: return "xmark";
        case Kind::error: return "exclamationmark.triangle.fill";
        default: return {};
    }
}

}  // namespace

NotchOverlayView::NotchOverlayView(DictationCoordinator& coordinator, NotchPresentationModel& presentation,
                                   FrameClock& clock, std::function<bool()> reducesMotion,
                                   std::shared_ptr<platform::ui::HapticFeedback> haptics, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      settings_(*coordinator.services().settings),
      presentation_(presentation),
      clock_(clock),
      reducesMotion_(std::move(reducesMotion)),
      pause_(new NotchWingButton(clock, haptics, this)),
      resume_(new NotchWingButton(clock, haptics, this)),
      cancelRecording_(new NotchWingButton(clock, haptics, this)),
      cancelTranscription_(new NotchWingButton(clock, haptics, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // The wing clicks go straight to the coordinator; the two cancel wings each name the work they
    // cancel, and the armed look drawn later comes from the coordinator's cancellation
    // confirmation.
    QObject::connect(pause_, &QAbstractButton::clicked, [this] { coordinator_.pauseRecording(); });
    QObject::connect(resume_, &QAbstractButton::clicked, [this] { coordinator_.resumeRecording(); });
    QObject::connect(cancelRecording_, &QAbstractButton::clicked, [this] {
        coordinator_.requestCancellation(CancellationConfirmationSource::pointer(OverlayCancelTarget::recording));
    });
    QObject::connect(cancelTranscription_, &QAbstractButton::clicked, [this] {
        coordinator_.requestCancellation(CancellationConfirmationSource::pointer(OverlayCancelTarget::transcription));
    });

    // Values arrive before their properties hold them: each observer only schedules a refresh.
    const auto later = [this] { QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection); };
    // Every source funnels into the same queued refresh, which reads all current values itself
    // rather than the value passed in.
    subscriptions_.push_back(coordinator_.subscribePhase([later](const DictationPhase&) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeRecordingElapsed([later](double) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeIsRecordingPaused([later](bool) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeIsDailyNoteMode([later](bool) { later(); }));
    subscriptions_.push_back(coordinator_.subscribeCancellationConfirmation(
        [later](const std::optional<CancellationConfirmationSource>&) { later(); }));
    subscriptions_.push_back(settings_.subscribeWaveformPalette([later](WaveformPalette) { later(); }));
    subscriptions_.push_back(presentation_.isRevealed.subscribe([later](bool) { later(); }));
    subscriptions_.push_back(presentation_.isPanelVisible.subscribe([later](bool) { later(); }));
    subscriptions_.push_back(presentation_.isHovered.subscribe([later](bool) { later(); }));
    subscriptions_.push_back(presentation_.notch.subscribe([later](const NotchGeometry&) { later(); }));
    // Called directly once so the size, stage and wings are set before the first paint.
    refresh();
}

NotchOverlayView::~NotchOverlayView() = default;

NotchBubbleLayout::Stage NotchOverlayView::stage() const {
    // The stage depends on whether there is a message, which comes from the phase and any pending
    // cancellation confirmation.
    const auto message = NotchBubbleLayout::message(coordinator_.phase(), coordinator_.cancellationConfirmation());
    return NotchBubbleLayout::stage(presentation_.isRevealed.value(), coordinator_.phase(), message.has_value());
}

std::optional<OverlayControls> NotchOverlayView::controls() const {
    // Hover is one of the inputs, so moving the pointer over the bubble can change which wings
    // apply.
    return OverlayControlsRule::resolve(coordinator_.phase(), coordinator_.isRecordingPaused(),
                                        presentation_.isHovered.value());
}

QSizeF NotchOverlayView::bubbleSize() const {
    const double now = clock_.now();
    // The bubble's size as its two transitions stand right now, mid-animation included.
    return {width_.valueAt(now), height_.valueAt(now)};
}

QSizeF NotchOverlayView::panelSize() const {
    const auto size = presentation_.notch.value().panelSize();
    return {size.width, size.height};
}

bool NotchOverlayView::isListening() const {
    // A paused recording counts as not listening, so the voice motion stops following the
    // microphone.
    return coordinator_.phase().kind() == Kind::recording && !coordinator_.isRecordingPaused();
}

QColor NotchOverlayView::accent() const {
    // Falls back to 60 % white when the phase has no accent.
    return overlayAccent(coordinator_.phase(), settings_.waveformPalette(), ColorScheme::dark)
        .value_or(QColor::fromRgbF(1, 1, 1, 0.6f));
}

void NotchOverlayView::refresh() {
    const QSizeF panel = panelSize();
    if (size() != panel.toSize()) resize(panel.toSize());
    updateBubbleTarget();
    updateWings();
    updateOutcome();
    // Frames start here and are only stopped in onFrame; framesRunning_ keeps a second
    // subscription from being made while one runs.
    if (wantsFrames() && !framesRunning_) {
        framesRunning_ = true;
        frames_ = clock_.subscribe([this] { onFrame(); });
    }
    update();
}

void NotchOverlayView::updateBubbleTarget() {
    const Stage current = stage();
    const auto target = NotchBubbleLayout::bubbleSize(current, presentation_.notch.value());
    // Comparing the targets, not current values, lets a running animation continue undisturbed
    // when nothing new is asked.
    if (width_.to == target.width && height_.to == target.height && shownStage_ == current) return;
    const double now = clock_.now();
    // On the first call there is no shown stage: each transition starts at its target, so the
    // bubble appears at its size without animating.
    const bool first = !shownStage_;
    for (auto [transition, to] : {std::pair{&width_, target.width}, std::pair{&height_, target.height}}) {
        const double from = first ? to : transition->valueAt(now);
        // Reduced motion gets a short ease-out; otherwise a spring, with different parameters for
        // revealing and hiding.
        if (reducesMotion()) {
            *transition = OverlayTransition::easeOut(from, to, now, 0.12);
        } else if (presentation_.isRevealed.value()) {
            *transition = OverlayTransition::spring(from, to, now, 0.42, 0.58);  // coming out, overshooting a little
        } else {
            *transition = OverlayTransition::spring(from, to, now, 0.3, 1);
        }
    }
    // Reads the opacity's target, so content already fading in counts as showing.
    const bool wasShowingContent = contentOpacity_.to == 1;
    const bool showsContent = current == Stage::expanded || current == Stage::message;
    if (first) {
        // The first stage sets the opacity outright; later ones animate only when showing flips.
        contentOpacity_ = OverlayTransition::still(showsContent ? 1.0 : 0.0);
    } else if (showsContent != wasShowingContent) {
        const double from = contentOpacity_.valueAt(now);
        // Starts from wherever the opacity stands; fading out takes 0.08 s, quicker than the 0.2 s
        // fade in.
        contentOpacity_ = showsContent ? OverlayTransition::easeOut(from, 1, now, 0.2, 0.12)
                                       : OverlayTransition::easeOut(from, 0, now, 0.08);
    }
    shownStage_ = current;
    // A new target can change the drawn shape, which is sent only if the bubble size differs from
    // the last one sent.
    sendDrawnShape();
}

void NotchOverlayView::setDrawsOpaque(bool opaque) {
    drawsOpaque_ = opaque;
    // Clearing sentBubble_ forces the shape to be sent again even when the bubble size has not
    // changed.
    sentBubble_.reset();
    sendDrawnShape();
    update();
}

void NotchOverlayView::setDrawnShapeChanged(std::function<void(const QPainterPath&)> onChange) {
    drawnShapeChanged_ = std::move(onChange);
    sentBubble_.reset();
    sendDrawnShape();
}

QPainterPath NotchOverlayView::drawnShape() const {
    const auto& notch = presentation_.notch.value();
    // Amplitude, swell and time are all 0, so this is the resting outline at the current bubble
    // size, without the wobble drawn on screen.
    return NotchBlobShape{bubbleSize(), 0, 0, QSizeF(notch.size.width, notch.size.height), 0}.path(
        QRectF(QPointF(0, 0), panelSize()));
}

void NotchOverlayView::sendDrawnShape() {
    // Sent only while drawing opaque and when a listener is set, and only when the bubble size
    // differs from the last one sent.
    if (!drawsOpaque_ || !drawnShapeChanged_) return;
    const QSizeF bubble = bubbleSize();
    if (sentBubble_ == bubble) return;
    sentBubble_ = bubble;
    drawnShapeChanged_(drawnShape());
}

void NotchOverlayView::updateWings() {
    const auto notch = presentation_.notch.value();
    const double panelWidth = panelSize().width();
    // The wing row is 10 points taller than the notch. With a 400-point panel and a 200-point
    // notch, the left wing spans 36 to 100 and the right 300 to 364.
    const double rowHeight = notch.size.height + 10;
    const QRect left(int(panelWidth / 2 - notch.size.width / 2 - wingWidth), 0, int(wingWidth), int(rowHeight));
    const QRect right(int(panelWidth / 2 + notch.size.width / 2), 0, int(wingWidth), int(rowHeight));
    // Follows the content opacity's target, so wings appear as the content starts fading in and
    // leave as it starts fading out.
    const bool contentShown = contentOpacity_.to == 1;
    const auto current = controls();
    const auto confirmation = coordinator_.cancellationConfirmation();
    const auto armed = [&](OverlayCancelTarget target) {
        return confirmation && confirmation->pointerTarget() == target;
    };
    const QColor red(255, 69, 58);
    const QColor first = systemColor(paletteStops(settings_.waveformPalette()).first, ColorScheme::dark);

    // All four buttons are configured on every refresh; both cancel wings share the right slot,
    // and pause and resume share the left, with at most one of each pair shown.
    pause_->configure("pause.fill", QStringLiteral("Pause recording"), Qt::white, false);
    resume_->configure("play.fill", QStringLiteral("Resume recording"), first, false);
    for (auto [button, target] : {std::pair{cancelRecording_, OverlayCancelTarget::recording},
                                  std::pair{cancelTranscription_, OverlayCancelTarget::transcription}}) {
        const bool isArmed = armed(target);
        const auto copy = OverlayCancelControlCopy::resolve(target, confirmation);
        button->configure("xmark", QString::fromStdString(copy.accessibilityLabel), isArmed ? red : Qt::white,
                          isArmed);
        button->setGeometry(right);
    }
    pause_->setGeometry(left);
    resume_->setGeometry(left);
    // Recording shows pause and cancel, paused only resume, transcribing only the transcription's
    // cancel.
    showWing(pause_, contentShown && current == OverlayControls::recording);
    showWing(cancelRecording_, contentShown && current == OverlayControls::recording);
    showWing(resume_, contentShown && current == OverlayControls::paused);
    showWing(cancelTranscription_, contentShown && current == OverlayControls::transcribing);
}

void NotchOverlayView::updateOutcome() {
    const std::string symbol = outcomeSymbol(coordinator_.phase().kind());
    // An empty symbol means the phase is no outcome: the scale heads for 0 while the last symbol
    // is kept so it can shrink away.
    const double target = symbol.empty() ? 0 : 1;
    // Skips when the target is unchanged and the same symbol, or none, is wanted, so a repeated
    // refresh does not restart the growth.
    if (target == outcomeScale_.to && (symbol.empty() || symbol == outcomeSymbol_)) return;
    const double now = clock_.now();
    // A new symbol grows from nothing; the one leaving shrinks from where it stands.
    const double from = symbol.empty() ? outcomeScale_.valueAt(now) : minimumOutcomeScale;
    if (!symbol.empty()) outcomeSymbol_ = symbol;
    // Under reduced motion the symbol appears or vanishes at once.
    outcomeScale_ = reducesMotion() ? OverlayTransition::still(target)
                                    : OverlayTransition::easeOut(from, target, now, NotchWingButton::entranceDuration);
}

void NotchOverlayView::showWing(NotchWingButton* wing, bool shown) {
    // isVisibleTo(this) looks at the wing's own state relative to the overlay, so it holds even
    // while the overlay itself is hidden.
    if (shown == wing->isVisibleTo(this)) return;
    // A wing returning before its exit ends loses that exit animation.
    std::erase_if(leavingWings_, [wing](const LeavingWing& leaving) { return leaving.wing == wing; });
    // An exit is animated only while the overlay is visible, starting from the wing's current
    // entrance, so a half-shown wing fades out from there.
    if (!shown && isVisible()) {
        const double now = clock_.now();
        leavingWings_.push_back(
            {wing, OverlayTransition::easeOut(wing->entrance(), 0, now, NotchWingButton::entranceDuration)});
    }
    // The real button hides at once; paintLeavingWings draws its face fading out in its place.
    wing->setVisible(shown);
}

bool NotchOverlayView::hasLeavingWings(double now) const {
    return std::ranges::any_of(leavingWings_, [now](const LeavingWing& leaving) { return leaving.exit.isRunning(now); });
}

int NotchOverlayView::blobFrameRate() const {
    return NotchBlobStyle::frameRate(coordinator_.phase(), coordinator_.isRecordingPaused(),
                                     presentation_.isPanelVisible.value(), reducesMotion());
}

bool NotchOverlayView::wantsFrames() const {
    const double now = clock_.now();
    // Frames keep running while the blob animates or any transition or wing exit is still moving.
    return blobFrameRate() > 0 || width_.isRunning(now) || height_.isRunning(now) || contentOpacity_.isRunning(now) ||
           dot_.isRunning(now) || hasLeavingWings(now) || outcomeScale_.isRunning(now);
}

void NotchOverlayView::onFrame() {
    // The subscription is cancelled once nothing runs, but this frame still finishes and paints,
    // so the final values are drawn.
    if (!wantsFrames()) {
        framesRunning_ = false;
        frames_.cancel();
    }
    const double now = clock_.now();
    std::erase_if(leavingWings_, [now](const LeavingWing& leaving) { return !leaving.exit.isRunning(now); });
    const int rate = blobFrameRate();
    // Blob motion runs at its own rate, not on every tick: at a rate of 30 it advances only once
    // 1/30 s has passed since the last advance.
    if (rate > 0 && now - lastBlobFrameAt_ >= 1.0 / rate - frameSlack) {
        lastBlobFrameAt_ = now;
        const auto& levels = coordinator_.audioLevels();
        // Follows the newest audio level, or 0 when there is none.
        motion_.advance(now, levels.empty() ? 0 : levels.back(), isListening());
        ++blobFrames_;
        const double diameter = dotDiameter(motion_.envelope().voice);
        // The dot's spring restarts only when its diameter changes: a voice of 0.5 gives 7 + 2.5 =
        // 9.5 points.
        if (diameter != dot_.to) dot_ = OverlayTransition::spring(dot_.valueAt(now), diameter, now, 0.12, 1);
    }
    sendDrawnShape();
    update();
}

// ---- Painting ----

void NotchOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The blob is drawn first and the content over it.
    paintBlob(painter);
    paintContent(painter);
}

void NotchOverlayView::paintBlob(QPainter& painter) const {
    const auto& notch = presentation_.notch.value();
    const NotchVoiceEnvelope& envelope = motion_.envelope();
    const auto style = NotchBlobStyle::resolve(coordinator_.phase(), coordinator_.isRecordingPaused(), envelope.voice,
                                               presentation_.isRevealed.value(), reducesMotion());
    const NotchBlobShape shape{bubbleSize(), style.amplitude, style.swell,
                               QSizeF(notch.size.width, notch.size.height), envelope.phase};
    // Fills the member buffers, so steady frames reuse their memory.
    shape.path(QRectF(QPointF(0, 0), panelSize()), blobPath_, blobSamples_);
    if (blobPath_.isEmpty()) return;
    // The glow fades into what lies behind: only a compositor can show it.
    if (style.rimIntensity > 0 && !drawsOpaque_) paintRim(painter, blobPath_, style.rimIntensity);
    // The bubble is filled black over the glow, so the rim shows only outside its edge.
    painter.fillPath(blobPath_, Qt::black);
}

void NotchOverlayView::paintRim(QPainter& painter, const QPainterPath& shape, double intensity) const {
    // Resolved again just for the rim's colours and period; voice, reveal and reduced motion are
    // fixed here, and only rimColors and rimPeriod are read.
    const auto style = NotchBlobStyle::resolve(coordinator_.phase(), coordinator_.isRecordingPaused(), 0, true, false);
    const auto colors = style.rimColors == NotchBlobStyle::RimColors::live
                            ? NotchRim::liveColors(settings_.waveformPalette())
                            : NotchRim::accentColors(accent());
    const double angle = NotchBlobStyle::rimAngle(clock_.now(), style.rimPeriod, reducesMotion());
    const QConicalGradient gradient = platform::ui::AngularGradient::clockwise(
        QPointF(panelSize().width() / 2, bubbleSize().height() * 0.5), angle, colors);

    NotchRim::paintGlow(painter, shape, gradient, intensity, panelSize());
}

void NotchOverlayView::paintContent(QPainter& painter) const {
    const double opacity = contentOpacity_.valueAt(clock_.now());
    if (opacity <= 0) return;
    const auto& notch = presentation_.notch.value();
    const QSizeF bubble = bubbleSize();
    const double panelWidth = panelSize().width();
    painter.save();
    painter.setOpacity(opacity);
    // Content is clipped to the bubble's box so it does not show past the bubble while it grows or
    // shrinks.
    painter.setClipRect(QRectF(panelWidth / 2 - bubble.width() / 2, 0, bubble.width(), bubble.height()));
    const double rowHeight = notch.size.height + 10;
    const QRectF left(panelWidth / 2 - notch.size.width / 2 - wingWidth, 0, wingWidth, rowHeight);
    const QRectF right(panelWidth / 2 + notch.size.width / 2, 0, wingWidth, rowHeight);
    // Leaving wings and the outcome symbol draw before the indicators, so live content lies on
    // top.
    paintLeavingWings(painter);
    paintOutcome(painter, left);
    const auto current = controls();
    // The left slot shows an indicator only when no pause or resume wing takes it.
    if (current != OverlayControls::recording && current != OverlayControls::paused)
        paintLeftIndicator(painter, left);
    // While paused a label replaces the cancel wing; with no controls at all the right slot shows
    // the elapsed time or an outcome word.
    if (current == OverlayControls::paused) {
        painter.setFont(systemFont(11, QFont::Medium));
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.55f));
        painter.drawText(right, Qt::AlignCenter, QStringLiteral("Paused"));
    } else if (!current) {
        paintRightIndicator(painter, right);
    }
    const auto message = NotchBubbleLayout::message(coordinator_.phase(), coordinator_.cancellationConfirmation());
    // Drawn only at the message stage, even when a message already exists earlier.
    if (message && stage() == Stage::message) {
        const QRectF area = messageArea();
        const auto fitted = fittedMessage(QString::fromStdString(*message), area.width());
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
        // From the top of the line, as a one-line message sits.
        const QRectF lines(area.topLeft(), QSizeF(area.width(), fitted.size().height()));
        platform::ui::TextFitting::draw(painter, fitted, lines, Qt::AlignHCenter);
    }
    painter.restore();
}

QRectF NotchOverlayView::messageArea() const {
    const QSizeF bubble = bubbleSize();
    const double rowHeight = presentation_.notch.value().size.height + 10;
    // Below the wing row, inset 18 points on each side: a 300-point bubble gives 264 points of
    // width.
    return QRectF(panelSize().width() / 2 - bubble.width() / 2 + 18, rowHeight, bubble.width() - 36, messageHeight);
}

QStringList NotchOverlayView::messageLines() const {
    const auto message = NotchBubbleLayout::message(coordinator_.phase(), coordinator_.cancellationConfirmation());
    if (!message || stage() != Stage::message) return {};
    // Fits the text the same way painting does, so callers get the lines actually drawn.
    return fittedMessage(QString::fromStdString(*message), messageArea().width()).lines;
}

void NotchOverlayView::paintLeavingWings(QPainter& painter) const {
    const double now = clock_.now();
    for (const LeavingWing& leaving : leavingWings_) {
        painter.save();
        painter.translate(leaving.wing->pos());
        // Each leaving wing is drawn at its old position with its exit value standing in for its
        // entrance.
        leaving.wing->paintFace(painter, leaving.exit.valueAt(now));
        painter.restore();
    }
}

void NotchOverlayView::paintLeftIndicator(QPainter& painter, const QRectF& slot) const {
    const auto [firstRole, lastRole] = paletteStops(settings_.waveformPalette());
    const QColor first = systemColor(firstRole, ColorScheme::dark);
    QLinearGradient gradient(0, 0, slot.width(), 0);
    gradient.setColorAt(0, first);
    gradient.setColorAt(1, systemColor(lastRole, ColorScheme::dark));
    const double voice = motion_.envelope().voice;
    switch (coordinator_.phase().kind()) {
        case Kind::preparing:
        // Preparing and ready show nothing on the left.
        case Kind::ready: return;
        case Kind::recording:
            // In daily-note mode a note symbol replaces the recording dot.
            if (coordinator_.isDailyNoteMode()) return paintSymbol(painter, slot, "note.text", 12, gradient);
            {
                const double radius = dot_.valueAt(clock_.now()) / 2;
                const double glow = 3 + 4 * voice;
                QRadialGradient shadow(slot.center(), radius + glow);
                // The glow starts at the dot's edge: a 10-point dot at voice 0 has radius 5 and
                // glow 3, so the shadow's colour begins at 5/8 = 0.625 of its radius.
                shadow.setColorAt(radius / (radius + glow), faded(first, 0.8));
                shadow.setColorAt(1, faded(first, 0));
                painter.setPen(Qt::NoPen);
                painter.setBrush(shadow);
                painter.drawEllipse(slot.center(), radius + glow, radius + glow);
                QLinearGradient fill(slot.center().x() - radius, 0, slot.center().x() + radius, 0);
                // The same colour stops, laid across the dot's own width instead of the slot's.
                fill.setStops(gradient.stops());
                painter.setBrush(fill);
                painter.drawEllipse(slot.center(), radius, radius);
            }
            return;
        case Kind::transcribing: {
            // Reduced motion passes −1, which draws the waveform without the sweep.
            const double sweep = reducesMotion() ? -1 : sweepPosition(clock_.now());
            return paintSymbol(painter, slot, "waveform", 13, gradient, sweep);
        }
        case Kind::inserted:
        case Kind::copied:
        case Kind::noteSaved:
        case Kind::cancelled:
        case Kind::error: return;  // paintOutcome draws these, leaving ones included
    }
}

void NotchOverlayView::paintOutcome(QPainter& painter, const QRectF& slot) const {
    const double scale = outcomeScale_.valueAt(clock_.now());
    // outcomeSymbol_ stays after the phase leaves, so the symbol can shrink while its scale falls.
    if (outcomeSymbol_.empty() || scale <= 0) return;
    painter.save();
    // Scales about the slot's centre so the symbol grows in place.
    painter.translate(slot.center());
    painter.scale(scale, scale);
    painter.translate(-slot.center());
    // Opacity follows the scale, capped at 1, so the symbol also fades as it shrinks.
    painter.setOpacity(painter.opacity() * std::min(scale, 1.0));
    paintSymbol(painter, slot, outcomeSymbol_, 12, accent());
    painter.restore();
}

void NotchOverlayView::paintRightIndicator(QPainter& painter, const QRectF& slot) const {
    QString text;
    // Recording shows the elapsed time in a monospace hint so the digits do not shift; finished
    // phases show a word.
    switch (coordinator_.phase().kind()) {
        case Kind::recording: {
            QFont font = systemFont(11, QFont::Medium);
            font.setStyleHint(QFont::Monospace);
            painter.setFont(font);
            painter.setPen(QColor::fromRgbF(1, 1, 1, 0.75f));
            painter.drawText(slot, Qt::AlignCenter,
                             QString::fromStdString(NotchCopy::elapsed(coordinator_.recordingElapsed())));
            return;
        }
        case Kind::inserted: text = QStringLiteral("Inserted"); break;
        case Kind::copied: text = QStringLiteral("Copied"); break;
        case Kind::noteSaved: text = QStringLiteral("Saved"); break;
        case Kind::cancelled: text = QStringLiteral("Cancelled"); break;
        default: return;
    }
    QFont font = systemFont(11, QFont::DemiBold);
    // A word wider than the slot drops from 11 to 9 pixels (11 × 0.8 rounded).
    if (QFontMetricsF(font).horizontalAdvance(text) > slot.width()) font.setPixelSize(int(11 * 0.8 + 0.5));
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
    painter.drawText(slot, Qt::AlignCenter, text);
}

}  // namespace quenly
