/*
 * Paints a named symbol in a fixed square. The symbol is rendered again on every paint, and the
 * ink colour is resolved from the window's theme at paint time, so theme changes show on the next
 * repaint.
 */
#include "app/ui/SymbolView.hpp"

#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

SymbolView::SymbolView(std::string symbol, int pixels, ThemedLabel::Ink ink, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), pixels_(pixels), ink_(std::move(ink)) {
    setFixedSize(pixels, pixels);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void SymbolView::setInk(ThemedLabel::Ink ink) {
    ink_ = std::move(ink);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // rect() stays pixels_ square because the constructor fixed the size.
    painter.drawImage(rect(), platform::ui::SymbolImage::render(symbol_, ink_(ThemeEnvironment::of(this)), pixels_));
}

}  // namespace quenly
