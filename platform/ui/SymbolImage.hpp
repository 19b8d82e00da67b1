#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <string_view>

namespace platform::ui {

// The project's own monochrome symbols, drawn from bundled SVG in one ink, by the names the
// views use ("waveform.circle", "chevron.left", "trash", ...). A name without a drawing draws
// a crossed box, and warns once.
class SymbolImage {
public:
    static bool exists(std::string_view symbol);
    // Null only for a size of 0 or less.
    static QImage render(std::string_view symbol, const QColor& ink, int pixels);
    // Sizes for trays and buttons, marked as a mask so that platforms may recolour it.
    static QIcon icon(std::string_view symbol, const QColor& ink);
};

}  // namespace platform::ui
