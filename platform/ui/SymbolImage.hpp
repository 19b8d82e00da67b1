#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <string_view>

namespace platform::ui {

// The project's own monochrome symbols, drawn from bundled SVG in one ink: the status item's
// six ("arrow.down.circle", "waveform.circle", "waveform.circle.fill", "mic.circle.fill",
// "exclamationmark.circle.fill") and "sidebar.leading".
class SymbolImage {
public:
    static bool exists(std::string_view symbol);
    // A null image for an unknown symbol.
    static QImage render(std::string_view symbol, const QColor& ink, int pixels);
    // Sizes for trays and buttons, marked as a mask so that platforms may recolour it; null
    // for an unknown symbol.
    static QIcon icon(std::string_view symbol, const QColor& ink);
};

}  // namespace platform::ui
