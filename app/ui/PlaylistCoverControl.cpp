/*
 * Paints and hit-tests the control in a cover's corner, choosing one of three drawings from the
 * last non-empty content. setContent stores the content and copies it into shown_ only when it is
 * non-empty, so a fade-out keeps drawing the previous control. The opacity animation's callback
 * repaints on each step and hides the widget once it reaches zero with no content. Only the action
 * kind takes the mouse and gets a tooltip and accessible name, so a badge or ring lets clicks fall
 * through to the card.
 */
#include "app/ui/PlaylistCoverControl.hpp"

#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/ImageBlur.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {
namespace {

using Kind = PlaylistCardModel::CoverButton::Kind;

// Blur radius handed to ImageBlur for the button's shadow; shadowOffset moves the shadow down
// under the button.
constexpr double shadowBlur = 6;
constexpr double shadowOffset = 2;

QRectF circle(const QPointF& centre, double diameter) {
    return QRectF(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
}

// The action button's soft shadow, black at 30 %, made once.
const QImage& buttonShadow() {
    // Function-local static: the lambda runs on the first call only, and later calls return the
    // same image.
    static const QImage shadow = [] {
        // The margin leaves room for the blur to spread: ceil(1.5 × 6) + 1 = 10, so the image is
        // 26 + 20 = 46 pixels square with the disc in its middle.
        const int margin = static_cast<int>(std::ceil(1.5 * shadowBlur)) + 1;
        const int side = PlaylistCoverControl::buttonDiameter + 2 * margin;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 77));
        painter.drawEllipse(QRectF(margin, margin, PlaylistCoverControl::buttonDiameter,
                                   PlaylistCoverControl::buttonDiameter));
        painter.end();
        return platform::ui::ImageBlur::blurred(image, shadowBlur);
    }();
    return shadow;
}

void drawGlyph(QPainter& painter, std::string_view symbol, int pixels, const QPointF& centre) {
    const QImage glyph = platform::ui::SymbolImage::render(symbol, Qt::white, pixels);
    // Rounding the top-left corner keeps the glyph on whole pixels; for a centre x of 23 and a
    // 10-pixel glyph it lands at 18.
    painter.drawImage(QPointF(std::round(centre.x() - pixels / 2.0), std::round(centre.y() - pixels / 2.0)), glyph);
}

}  // namespace

PlaylistCoverControl::PlaylistCoverControl(QWidget* parent)
    : QAbstractButton(parent), opacity_(AppTheme::Motion::hover, 0, [this] {
          update();
          if (opacity_.value() <= 0 && !content_) hide();
      }) {
    setFocusPolicy(Qt::NoFocus);
    // The widget starts hidden and mouse-transparent until setContent gives it an action button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

QRect PlaylistCoverControl::frame(int coverSide) {
    // The frame is the largest circle plus its margin, set against the bottom-right corner: side
    // 26 + 12 = 38, so a 92-pixel cover gives QRect(54, 54, 38, 38).
    const int side = buttonDiameter + 2 * margin;
    return QRect(coverSide - side, coverSide - side, side, side);
}

void PlaylistCoverControl::setContent(Content content, const QString& label) {
    content_ = content;
    // An empty content leaves shown_ untouched, so the old drawing fades out rather than
    // vanishing.
    if (content_) shown_ = content_;
    const bool isAction = isActionButton();
    // Non-action kinds become transparent to the mouse, so their clicks go to the card underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, !isAction);
    setToolTip(isAction ? label : QString());
    setAccessibleName(isAction ? label : QString());
    // The control is shown before the fade-in starts, or the rising opacity would never be seen.
    if (content_) show();
    opacity_.setTarget(content_ ? 1 : 0);
    // If the opacity is already at zero, no animation step will come to hide the widget, so it is
    // hidden here.
    if (!content_ && opacity_.value() <= 0) hide();
    update();
}

bool PlaylistCoverControl::hitButton(const QPoint& position) const {
    if (!isActionButton()) return false;
    // Hits are measured from the widget's centre against the 13-pixel radius, so the corners of
    // the square frame miss.
    const QPointF offset = QPointF(position) - QRectF(rect()).center();
    return std::hypot(offset.x(), offset.y()) <= buttonDiameter / 2.0;
}

void PlaylistCoverControl::paintEvent(QPaintEvent*) {
    // Before any content has ever been set there is nothing to draw.
    if (!shown_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_.value());
    const QPointF centre = QRectF(rect()).center();
    switch (shown_->kind) {
    case Kind::action: paintActionButton(painter, centre); break;
    case Kind::downloadBadge: paintBadge(painter, centre); break;
    case Kind::progressRing: paintProgressRing(painter, centre); break;
    }
}

void PlaylistCoverControl::paintActionButton(QPainter& painter, const QPointF& centre) const {
    const QImage& shadow = buttonShadow();
    // The shadow is centred on the button and pushed down by shadowOffset.
    painter.drawImage(QPointF(centre.x() - shadow.width() / 2.0, centre.y() + shadowOffset - shadow.height() / 2.0),
                      shadow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeEnvironment::of(this).baseColor());
    painter.drawEllipse(circle(centre, buttonDiameter));
    drawGlyph(painter, shown_->symbol, 10, centre);
}

void PlaylistCoverControl::paintBadge(QPainter& painter, const QPointF& centre) const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 115));
    painter.drawEllipse(circle(centre, badgeDiameter));
    drawGlyph(painter, "arrow.down", 9, centre);
}

// The small determinate circular indicator, white on a half-black disc.
void PlaylistCoverControl::paintProgressRing(QPainter& painter, const QPointF& centre) const {
    // Indicator = 26 − 2 × 5 = 16; the track circle is 14, so a 2-pixel pen centred on it stays
    // within the 16-pixel disc.
    constexpr double indicator = buttonDiameter - 2 * ringInset;
    constexpr double line = 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 128));
    painter.drawEllipse(circle(centre, buttonDiameter));
    const QRectF track = circle(centre, indicator - line);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 77), line));
    painter.drawEllipse(track);
    // NaN or infinite progress counts as 0, and anything else is clamped to 0…1.
    const double progress = std::isfinite(shown_->progress) ? std::clamp(shown_->progress, 0.0, 1.0) : 0.0;
    painter.setPen(QPen(Qt::white, line, Qt::SolidLine, Qt::FlatCap));
    // Qt measures angles in sixteenths of a degree. The arc starts at 90 × 16 (twelve o'clock),
    // and a negative span runs clockwise: progress 0.25 gives −1440, a quarter turn.
    painter.drawArc(track, 90 * 16, -static_cast<int>(std::lround(progress * 360 * 16)));
}

}  // namespace quenly
