/*
 * Builds one recent-transcript row as a pressable button. The constructor flattens the text to one
 * line and ties a click to the paste callback. paintLabel draws the cut text on the left and the
 * paste glyph on the right, both placed from the same padding constants. shownText goes through
 * the same text rectangle and cached line as painting, so it reports exactly what is drawn.
 */
#include "app/ui/MenuBarTranscriptRow.hpp"

#include "app/MenuBarPresentation.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

namespace {

constexpr double padding = 8;
constexpr double glyph = 11;
constexpr double gap = 6;

}  // namespace

MenuBarTranscriptRow::MenuBarTranscriptRow(const TranscriptEntry& entry, std::function<void()> paste, QWidget* parent)
    : PressableButton(8, QSize(0, rowHeight), parent), entry_(entry), line_(qtText(entry.text)) {
    // Only '\n' is replaced here; the tooltip below is built from the original text and keeps its
    // breaks.
    line_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(qtText(entry.text));
    setAccessibleName(qtText(MenuBarPresentation::pasteLabel(entry.text)));
    // The callback is moved into the lambda; an empty one makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [paste = std::move(paste)] {
        if (paste) paste();
    });
}

QRectF MenuBarTranscriptRow::textRect(const QRectF& shape) const {
    // Leaves the padding at both ends plus the glyph and its gap on the right: a 300-point shape
    // gives 300 − 16 − 11 − 6 = 267 points for the text.
    return QRectF(shape.left() + padding, shape.top(), shape.width() - 2 * padding - glyph - gap, shape.height());
}

QString MenuBarTranscriptRow::shownText() {
    return shown_.shown(line_, textFont(TextStyle::callout), textRect(shape()).width());
}

void MenuBarTranscriptRow::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    painter.setPen(theme.labelColor());
    shown_.draw(painter, textRect(shape), line_, textFont(TextStyle::callout));
    QColor ink = theme.baseColor();
    // The glyph keeps the theme's alpha while hovered and drops to 60 % of it otherwise.
    ink.setAlphaF(ink.alphaF() * (isHovering() ? 1.0 : 0.6));
    const QRectF symbol(shape.right() - padding - glyph, shape.center().y() - glyph / 2, glyph, glyph);
    painter.drawImage(symbol, platform::ui::SymbolImage::render("arrow.down.doc", ink, static_cast<int>(glyph)));
}

}  // namespace quenly
