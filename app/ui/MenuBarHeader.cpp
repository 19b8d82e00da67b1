/*
 * Draws the whole header line in one widget: the glyph at the left, the name after it, and the
 * state flush right. The sizes of the name and the state are measured once, at construction and in
 * setState. sizeHint and the three rects used by paintEvent read those kept sizes. setState calls
 * updateGeometry because a new state width changes the hint.
 */
#include "app/ui/MenuBarHeader.hpp"

#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace quenly {

namespace {

// The space between the glyph and the name.
constexpr int spacing = 7;
// The least room between the name and the state.
constexpr int gap = 8;

QFont nameFont() { return textFont(TextStyle::callout, QFont::DemiBold); }
QFont stateFont() { return textFont(TextStyle::caption); }

const QString& name() {
    static const QString text = QStringLiteral("Vellora");
    return text;
}

// A one-line text's size as a plain label measures it.
QSize textSize(const QFont& font, const QString& text) {
    // The large box only gives the text room; without a wrap flag the text stays on its own lines.
    return QFontMetrics(font).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, text).size();
}

// `size` centred vertically in a line of `lineHeight`, at `x`, as a row layout places it.
QRect centred(int x, QSize size, int lineHeight) { return QRect(QPoint(x, (lineHeight - size.height()) / 2), size); }

}  // namespace

// The name never changes, so it is measured once here. The state starts empty and is measured
// again by each setState.
MenuBarHeader::MenuBarHeader(QWidget* parent) : QWidget(parent), nameSize_(textSize(nameFont(), name())), stateSize_(textSize(stateFont(), QString())) {}

void MenuBarHeader::setState(const QString& state) {
    // An unchanged state skips measuring, relayout and repaint.
    if (state == state_) return;
    state_ = state;
    stateSize_ = textSize(stateFont(), state_);
    updateGeometry();
    update();
}

QRect MenuBarHeader::glyphRect() const { return centred(0, QSize(glyphPixels, glyphPixels), height()); }

QRect MenuBarHeader::nameRect() const { return centred(glyphPixels + spacing, nameSize_, height()); }

// The right edge of the state meets the widget's right edge, whatever the width.
QRect MenuBarHeader::stateRect() const { return centred(width() - stateSize_.width(), stateSize_, height()); }

QSize MenuBarHeader::sizeHint() const {
    // Width is the glyph, the spacing, the name, the least gap and the state, in a row. For
    // example, a 50-pixel name and a 40-pixel state give 12+7+50+8+40 = 117. Height is the tallest
    // of the three.
    return QSize(glyphPixels + spacing + nameSize_.width() + gap + stateSize_.width(),
                 std::max({glyphPixels, nameSize_.height(), stateSize_.height()}));
}

void MenuBarHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    // The glyph is rendered at glyphPixels and placed in the square from glyphRect.
    painter.drawImage(glyphRect(), platform::ui::SymbolImage::render("waveform", theme.baseColor(), glyphPixels));
    painter.setPen(theme.labelColor());
    nameLine_.draw(painter, nameRect(), name(), nameFont());
    painter.setPen(theme.secondaryLabelColor());
    stateLine_.draw(painter, stateRect(), state_, stateFont());
}

}  // namespace quenly
