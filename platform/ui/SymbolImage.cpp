#include "platform/ui/SymbolImage.hpp"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <array>
#include <utility>

namespace platform::ui {

namespace {

// 24-unit artwork; "INK" stands for the colour. Filled symbols cut their marks out of the
// disc with the even-odd rule.
constexpr std::string_view disc = "M2 12a10 10 0 1 0 20 0a10 10 0 1 0 -20 0z";
constexpr std::string_view bars =
    "M5.7 10.5h1.6v3h-1.6zM8.7 8.5h1.6v7h-1.6zM11.2 6.5h1.6v11h-1.6zM13.7 8.5h1.6v7h-1.6zM16.7 10.5h1.6v3h-1.6z";

std::string filled(std::string_view marks) {
    return "<path fill='INK' fill-rule='evenodd' d='" + std::string(disc) + std::string(marks) + "'/>";
}

std::string outlined(std::string_view inside) {
    return "<circle cx='12' cy='12' r='9.1' fill='none' stroke='INK' stroke-width='1.8'/>" + std::string(inside);
}

const std::array<std::pair<std::string_view, std::string>, 6>& artwork() {
    static const std::array<std::pair<std::string_view, std::string>, 6> table{{
        {"arrow.down.circle",
         outlined("<path d='M12 6.8v9.6M7.9 12.4l4.1 4.1 4.1-4.1' fill='none' stroke='INK' stroke-width='1.8' "
                  "stroke-linecap='round' stroke-linejoin='round'/>")},
        {"waveform.circle", outlined("<path fill='INK' d='" + std::string(bars) + "'/>")},
        {"waveform.circle.fill", filled(bars)},
        {"mic.circle.fill",
         filled("M10 7a2 2 0 0 1 4 0v4.4a2 2 0 0 1 -4 0zM7.6 11a4.4 4.4 0 0 0 8.8 0h-1.3a3.1 3.1 0 0 1 -6.2 0z"
                "M11.35 15.2h1.3v2.3h-1.3zM9.5 17.2h5v1.2h-5z")},
        {"exclamationmark.circle.fill", filled("M10.9 6h2.2l-0.35 8.2h-1.5zM10.85 15.6h2.3v2.3h-2.3z")},
        {"sidebar.leading",
         "<rect x='3' y='5' width='18' height='14' rx='2.6' fill='none' stroke='INK' stroke-width='1.6'/>"
         "<path d='M9.2 5.5v13M5.4 8.6h2M5.4 11h2M5.4 13.4h2' fill='none' stroke='INK' stroke-width='1.4' "
         "stroke-linecap='round'/>"},
    }};
    return table;
}

const std::string* artworkOf(std::string_view symbol) {
    for (const auto& [name, body] : artwork())
        if (name == symbol) return &body;
    return nullptr;
}

}  // namespace

bool SymbolImage::exists(std::string_view symbol) { return artworkOf(symbol) != nullptr; }

QImage SymbolImage::render(std::string_view symbol, const QColor& ink, int pixels) {
    const std::string* body = artworkOf(symbol);
    if (!body || pixels <= 0) return {};
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" + QByteArray::fromStdString(*body) +
                     "</svg>";
    svg.replace("INK", ink.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setOpacity(ink.alphaF());
    renderer.render(&painter);
    return image;
}

QIcon SymbolImage::icon(std::string_view symbol, const QColor& ink) {
    if (!exists(symbol)) return {};
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(symbol, ink, size)));
    icon.setIsMask(true);
    return icon;
}

}  // namespace platform::ui
