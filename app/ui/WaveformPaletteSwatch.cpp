/*
 * Shows one waveform palette as a selectable tile: a background band, bars filled with the
 * palette's two-stop gradient, a border, a focus ring and the palette's name beneath. Hover and
 * selection only set the targets of two animated values: fill_ fades the background in while
 * hovered or selected, and border_ fades the border in while selected. Each animation step
 * repaints the tile. tile() and bars() compute the geometry that paintEvent draws, so any change
 * to the spacing constants moves both the painting and the values those accessors report.
 */
#include "app/ui/WaveformPaletteSwatch.hpp"

#include "app/AppearancePresenter.hpp"
#include "app/ui/MainPressableButtonStyle.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/PaletteFocusRing.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>
#include <QPainterPath>


namespace quenly {

WaveformPaletteSwatch::WaveformPaletteSwatch(WaveformPalette palette, std::vector<double> barHeights, QWidget* parent)
    : QAbstractButton(parent),
      palette_(palette),
      barHeights_(std::move(barHeights)),
      fill_(AppTheme::Motion::hover, 0, [this] { update(); }),
      border_(AppTheme::Motion::hover, 0, [this] { update(); }) {
    setObjectName(QStringLiteral("swatch.") + qtText(AppearancePresenter::name(palette)));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(qtText(AppearancePresenter::description(palette)));
    setAccessibleName(qtText(AppearancePresenter::accessibilityLabel(palette)));
    setAccessibleDescription(qtText(AppearancePresenter::description(palette)));
    // The accessibility value and selection are kept as properties; setSelected keeps the
    // selection property in step.
    setProperty("accessibleValue", accessibleDescription());
    setProperty("accessibleSelected", false);
}

void WaveformPaletteSwatch::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    setProperty("accessibleSelected", selected);
    updateLook();
    updateGeometry();
}

void WaveformPaletteSwatch::finishAnimations() {
    fill_.finish();
    border_.finish();
}

QFont WaveformPaletteSwatch::nameFont() const {
    return textFont(TextStyle::caption, isSelected_ ? QFont::DemiBold : QFont::Normal);
}

// Inset by the focus ring's room.
QRectF WaveformPaletteSwatch::tile() const {
    // The band sits focusMargin in from the left, right and top and is 24 + 2 × 9 = 42 high; an
    // 80-wide swatch gets QRectF(2, 2, 76, 42).
    return QRectF(focusMargin, focusMargin, width() - 2 * focusMargin, bandHeight + 2 * bandPadding);
}

std::vector<QRectF> WaveformPaletteSwatch::bars() const {
    const double count = static_cast<double>(barHeights_.size());
    // The row's width counts a gap only between bars: 8 bars take 8 × 3 + 7 × 4 = 52, and an empty
    // row takes 0.
    const double total = count * barWidth + std::max(0.0, count - 1) * barSpacing;
    const QPointF middle = tile().center();
    double left = middle.x() - total / 2;
    std::vector<QRectF> shapes;
    for (const double height : barHeights_) {
        // Bars are centred as a row on the band's centre and each is centred vertically on it, so
        // in a 76-wide band from x = 2 (centre 40), the default 8 bars start at 40 - 26 = 14.
        shapes.emplace_back(left, middle.y() - height / 2, barWidth, height);
        left += barWidth + barSpacing;
    }
    return shapes;
}

QSize WaveformPaletteSwatch::sizeHint() const {
    // Measured in the demibold weight the name takes when selected, so the width hint does not
    // change on selection. The width is the name plus 8, at least 60; the height runs from the top
    // margin through the band and its padding to the name's line.
    const QFontMetrics metrics(textFont(TextStyle::caption, QFont::DemiBold));
    return QSize(std::max(60, metrics.horizontalAdvance(qtText(AppearancePresenter::name(palette_))) + 8),
                 focusMargin + bandHeight + 2 * bandPadding + nameSpacing + metrics.height());
}

QSize WaveformPaletteSwatch::minimumSizeHint() const { return QSize(40, sizeHint().height()); }

void WaveformPaletteSwatch::updateLook() {
    // The background shows for hover or selection, the border for selection only.
    fill_.setTarget(isSelected_ || isHovering_ ? 1 : 0);
    border_.setTarget(isSelected_ ? 1 : 0);
    update();
}

void WaveformPaletteSwatch::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    updateLook();
    QAbstractButton::enterEvent(event);
}

void WaveformPaletteSwatch::leaveEvent(QEvent* event) {
    isHovering_ = false;
    updateLook();
    QAbstractButton::leaveEvent(event);
}

void WaveformPaletteSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF band = tile();
    const MainPressableButtonStyle look{theme, isHovering_, isSelected_, radius};
    look.paintBackground(painter, band, false, fill_.value());

    // The swatch's own palette, whatever the theme's.
    const auto [first, second] = paletteStops(palette_);
    QLinearGradient gradient(band.topLeft(), band.topRight());
    gradient.setColorAt(0, theme.color(first));
    gradient.setColorAt(1, theme.color(second));
    QPainterPath mask;
    for (const QRectF& bar : bars()) mask.addRoundedRect(bar, barWidth / 2, barWidth / 2);
    painter.fillPath(mask, gradient);

    MainPressableButtonStyle bordered = look;
    // Keeping the border in its selected style while its value is above zero lets it fade out
    // after deselection instead of vanishing at once.
    bordered.isSelected = isSelected_ || border_.value() > 0;
    bordered.paintBorder(painter, band, border_.value());
    paintPaletteFocusRing(painter, band, theme, radius, showsFocusRing(*this) ? 1 : 0);

    painter.setFont(nameFont());
    painter.setPen(isSelected_ ? theme.labelColor() : theme.secondaryLabelColor());
    // The name fills the area below the band, centred across the full width, at the top of that
    // area.
    painter.drawText(QRectF(0, band.bottom() + nameSpacing, width(), height() - band.bottom() - nameSpacing),
                     Qt::AlignHCenter | Qt::AlignTop, qtText(AppearancePresenter::name(palette_)));
}

}  // namespace quenly
