/*
 * Draws named monochrome symbols from a built-in table of SVG fragments on a 24-unit grid.
 * render() looks the name up, falls back to a crossed box (warning once per name), wraps the
 * fragment in an svg element, puts the colour's #rrggbb in place of every INK and paints it into a
 * square image, using the colour's alpha as opacity. Images are cached by name, colour and size
 * under a mutex, so repeated paints reuse one. icon() gathers several sizes of render() into a
 * mask icon.
 */
#include "platform/ui/SymbolImage.hpp"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <QLoggingCategory>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::ui {

namespace {

// 24-unit artwork; "INK" stands for the colour. Filled symbols cut their marks out of the
// disc with the even-odd rule.
constexpr std::string_view disc = "M2 12a10 10 0 1 0 20 0a10 10 0 1 0 -20 0z";
// Shared by two entries: filled plainly inside the ring of waveform.circle, and cut out of the
// disc in waveform.circle.fill.
constexpr std::string_view bars =
    "M5.7 10.5h1.6v3h-1.6zM8.7 8.5h1.6v7h-1.6zM11.2 6.5h1.6v11h-1.6zM13.7 8.5h1.6v7h-1.6zM16.7 10.5h1.6v3h-1.6z";

// The disc and the marks form one path, so under even-odd filling each area of the marks inside
// the disc is covered twice and stays empty, leaving holes.
std::string filled(std::string_view marks) {
    return "<path fill='INK' fill-rule='evenodd' d='" + std::string(disc) + std::string(marks) + "'/>";
}

// A ring of radius 9.1 with a 1.8 stroke covers radii 8.2 to 10.0, inside the 24-unit box;
// `inside` is appended as it is and must be complete SVG elements.
std::string outlined(std::string_view inside) {
    return "<circle cx='12' cy='12' r='9.1' fill='none' stroke='INK' stroke-width='1.8'/>" + std::string(inside);
}

// The default width matches the ring of outlined(). `path` and `width` go into single-quoted
// attributes as they are, so they must not contain a single quote.
std::string stroked(std::string_view path, std::string_view width = "1.8") {
    return "<path d='" + std::string(path) + "' fill='none' stroke='INK' stroke-width='" + std::string(width) +
           "' stroke-linecap='round' stroke-linejoin='round'/>";
}

// Built once on first use (a function-local static, whose initialisation C++ makes thread-safe)
// and never changed. Lookups scan it in order, so if a name appeared twice, the first entry would
// win.
const std::vector<std::pair<std::string_view, std::string>>& artwork() {
    static const std::vector<std::pair<std::string_view, std::string>> table{
        {"arrow.down.circle", outlined(stroked("M12 6.8v9.6M7.9 12.4l4.1 4.1 4.1-4.1"))},
        {"waveform.circle", outlined("<path fill='INK' d='" + std::string(bars) + "'/>")},
        {"waveform.circle.fill", filled(bars)},
        {"mic.circle.fill",
         filled("M10 7a2 2 0 0 1 4 0v4.4a2 2 0 0 1 -4 0zM7.6 11a4.4 4.4 0 0 0 8.8 0h-1.3a3.1 3.1 0 0 1 -6.2 0z"
                "M11.35 15.2h1.3v2.3h-1.3zM9.5 17.2h5v1.2h-5z")},
        {"exclamationmark.circle.fill", filled("M10.9 6h2.2l-0.35 8.2h-1.5zM10.85 15.6h2.3v2.3h-2.3z")},
        {"sidebar.leading",
         "<rect x='3' y='5' width='18' height='14' rx='2.6' fill='none' stroke='INK' stroke-width='1.6'/>" +
             stroked("M9.2 5.5v13M5.4 8.6h2M5.4 11h2M5.4 13.4h2", "1.4")},
        {"chart.bar.xaxis", stroked("M3.5 20h17") + "<path fill='INK' d='M5 11h3v7H5zM10.5 6h3v12h-3zM16 13h3v5h-3z'/>"},
        {"note.text", "<rect x='4.5' y='3.5' width='15' height='17' rx='2.5' fill='none' stroke='INK' stroke-width='1.7'/>" +
                          stroked("M8 8.5h8M8 12h8M8 15.5h5", "1.5")},
        {"clock.arrow.circlepath", stroked("M4.6 9.2A8 8 0 1 1 4 12M4 5.5v3.9h3.9M12 7.5V12l3 2")},
        {"headphones", stroked("M4 15v-3a8 8 0 0 1 16 0v3") +
                           "<rect x='3' y='14' width='4.5' height='6.5' rx='1.6' fill='INK'/>"
                           "<rect x='16.5' y='14' width='4.5' height='6.5' rx='1.6' fill='INK'/>"},
        {"gearshape", "<circle cx='12' cy='12' r='3' fill='none' stroke='INK' stroke-width='1.8'/>" +
                          stroked("M12 2.8v3M12 18.2v3M2.8 12h3M18.2 12h3M5.5 5.5l2.1 2.1M16.4 16.4l2.1 2.1"
                                  "M5.5 18.5l2.1-2.1M16.4 7.6l2.1-2.1", "2.4") +
                          "<circle cx='12' cy='12' r='6.4' fill='none' stroke='INK' stroke-width='1.8'/>"},
        {"magnifyingglass", "<circle cx='10.5' cy='10.5' r='6' fill='none' stroke='INK' stroke-width='2.2'/>" +
                                stroked("M15 15l5.5 5.5", "2.6")},
        {"xmark.circle.fill", filled("M8.1 9.5l1.4-1.4 2.5 2.5 2.5-2.5 1.4 1.4-2.5 2.5 2.5 2.5-1.4 1.4-2.5-2.5"
                                     "-2.5 2.5-1.4-1.4 2.5-2.5z")},
        {"chevron.left", stroked("M15 4.5L7.5 12l7.5 7.5", "2.6")},
        {"chevron.right", stroked("M9 4.5l7.5 7.5L9 19.5", "2.6")},
        {"chevron.up", stroked("M4.5 15.5L12 8l7.5 7.5", "2.6")},
        {"chevron.down", stroked("M4.5 8.5L12 16l7.5-7.5", "2.6")},
        {"trash", stroked("M4 6.5h16M9.5 6.5V4h5v2.5M6.5 6.5l1 13.5h9l1-13.5M10 10v6.5M14 10v6.5", "1.7")},
        {"checkmark.circle.fill", filled("M7.2 12.4l1.5-1.5 2.3 2.3 4.3-4.5 1.5 1.5-5.8 6z")},
        {"checkmark", stroked("M4.5 12.5l5 5 10-11", "2.6")},
        {"xmark", stroked("M6 6l12 12M18 6L6 18", "2.6")},
        {"plus", stroked("M12 5v14M5 12h14", "2.6")},
        {"minus.circle", outlined(stroked("M7.5 12h9", "2"))},
        {"exclamationmark.circle", outlined("<path fill='INK' d='M11 6.5h2l-0.3 7.5h-1.4zM10.9 15.6h2.2v2.2h-2.2z'/>")},
        {"arrow.uturn.backward", stroked("M9 5L4.5 9.5 9 14M4.5 9.5h9.5a5.5 5.5 0 0 1 0 11H11")},
        {"laptopcomputer", "<rect x='4.5' y='5' width='15' height='10.5' rx='1.6' fill='none' stroke='INK' stroke-width='1.7'/>" +
                               stroked("M2.5 18.5h19")},
        {"cable.connector", "<rect x='7.5' y='3' width='9' height='9' rx='1.5' fill='none' stroke='INK' stroke-width='1.7'/>" +
                                stroked("M10.5 6v2.5M13.5 6v2.5M12 12v9")},
        {"waveform", stroked("M3 12h1.5M7 8v8M10.5 4.5v15M14 7.5v9M17.5 10v4M21 12h-1.5", "2")},
        {"speaker.wave.2", "<path fill='INK' d='M3.5 9h3.5l5-4v14l-5-4H3.5z'/>" +
                               stroked("M15 9a4 4 0 0 1 0 6M17.8 6.5a7.5 7.5 0 0 1 0 11")},
        {"keyboard", "<rect x='2.5' y='6' width='19' height='12' rx='2.5' fill='none' stroke='INK' stroke-width='1.7'/>"
                     "<path fill='INK' d='M5.5 9h2v2h-2zM9 9h2v2H9zM12.5 9h2v2h-2zM16 9h2.5v2H16zM5.5 12.5h2v2h-2z"
                     "M16.5 12.5h2v2h-2zM9 13h6v1.5H9z'/>"},
        {"paintpalette", "<path d='M12 3.5a8.5 8.5 0 0 0 0 17c1.3 0 1.9-0.8 1.9-1.7 0-1.2-1-1.6-1-2.6s0.8-1.6 1.9-1.6h2.3"
                         "a3.4 3.4 0 0 0 3.4-3.4C20.5 6.9 16.7 3.5 12 3.5z' fill='none' stroke='INK' stroke-width='1.7'/>"
                         "<path fill='INK' d='M6.2 11.3a1.3 1.3 0 1 0 2.6 0a1.3 1.3 0 1 0 -2.6 0zM9.2 7.6a1.3 1.3 0 1 0 2.6 0"
                         "a1.3 1.3 0 1 0 -2.6 0zM13.6 7.6a1.3 1.3 0 1 0 2.6 0a1.3 1.3 0 1 0 -2.6 0z'/>"},
        {"info.circle", outlined("<path fill='INK' d='M11 10.5h2v6.5h-2zM11 7h2v2h-2z'/>")},
        {"arrow.up", stroked("M12 19.5V4.5M6 10.5l6-6 6 6", "2.2")},
        {"arrow.down", stroked("M12 4.5v15M6 13.5l6 6 6-6", "2.2")},
        {"arrow.up.right", stroked("M6 18L18 6M9 6h9v9", "2.2")},
        {"arrow.down.right", stroked("M6 6l12 12M18 9v9H9", "2.2")},
        {"equal", stroked("M5 9h14M5 15h14", "2.2")},
        {"minus", stroked("M5 12h14", "2.2")},
        {"waveform.badge.mic",
         "<path fill='INK' d='M2.5 10.5h1.6v3H2.5zM5.5 7.5h1.6v9H5.5zM8.5 4.5h1.6v15H8.5zM11.5 8h1.6v8h-1.6z'/>"
         "<path fill='INK' d='M16.5 9a2 2 0 0 1 4 0v4a2 2 0 0 1 -4 0z'/>" +
             stroked("M14.6 12.6a3.9 3.9 0 0 0 7.8 0M18.5 16.6v2.4", "1.4")},
        {"mic.fill", "<path fill='INK' d='M9 6a3 3 0 0 1 6 0v5.5a3 3 0 0 1 -6 0z'/>" +
                         stroked("M6 11.5a6 6 0 0 0 12 0M12 17.5V21M8.5 21h7")},
        {"sparkles", "<path fill='INK' d='M11 2.5l1.9 5.6 5.6 1.9-5.6 1.9L11 17.5l-1.9-5.6L3.5 10l5.6-1.9z"
                     "M18 14l0.9 2.6 2.6 0.9-2.6 0.9L18 21l-0.9-2.6-2.6-0.9 2.6-0.9z'/>"},
        {"pause.fill", "<rect x='5.5' y='4' width='4.5' height='16' rx='1.2' fill='INK'/>"
                       "<rect x='14' y='4' width='4.5' height='16' rx='1.2' fill='INK'/>"},
        {"play.fill", "<path fill='INK' d='M7 4.2v15.6a1 1 0 0 0 1.5 0.9l12-7.8a1 1 0 0 0 0-1.7l-12-7.8A1 1 0 0 0 7 4.2z'/>"},
        {"doc.on.clipboard",
         "<rect x='5' y='4.5' width='14' height='17' rx='2.2' fill='none' stroke='INK' stroke-width='1.7'/>"
         "<rect x='9' y='2.5' width='6' height='4' rx='1.2' fill='INK'/>" +
             stroked("M8.5 11h7M8.5 14.5h7M8.5 18h4", "1.5")},
        {"note.text.badge.plus",
         "<rect x='3.5' y='3.5' width='13' height='16' rx='2.4' fill='none' stroke='INK' stroke-width='1.7'/>" +
             stroked("M7 8.5h6M7 12h6M7 15.5h3.5", "1.5") + stroked("M18.5 13.5v7M15 17h7", "2")},
        {"exclamationmark.triangle.fill",
         "<path fill='INK' fill-rule='evenodd' d='M12 2.8L22.2 20.5H1.8zM11 9h2l-0.3 6h-1.4zM10.9 16.6h2.2v2.2h-2.2z'/>"},
        {"arrow.down.doc",
         "<path d='M6.5 3.5h7.5l4.5 4.5v12.5h-12z' fill='none' stroke='INK' stroke-width='1.7' "
         "stroke-linejoin='round'/>" +
             stroked("M12 10v7M9.2 14.3L12 17l2.8-2.7", "1.6")},
        {"water.waves", stroked("M3 7.5c3-2.4 6-2.4 9 0s6 2.4 9 0M3 12c3-2.4 6-2.4 9 0s6 2.4 9 0"
                                "M3 16.5c3-2.4 6-2.4 9 0s6 2.4 9 0", "1.9")},
        {"moon.haze", "<path fill='INK' d='M13.5 3.2a7.2 7.2 0 1 0 6.3 10.3A6 6 0 0 1 13.5 3.2z'/>" +
                          stroked("M3 18h11M6 21h12", "1.7")},
        {"music.note", "<path fill='INK' d='M10 4.5l9-2v3.2l-7 1.6v10.2a3.3 3.3 0 1 1 -2-3z'/>"},
        {"stop.fill", "<rect x='5' y='5' width='14' height='14' rx='2.4' fill='INK'/>"},
        {"forward.fill", "<path fill='INK' d='M2.5 6.3v11.4a0.9 0.9 0 0 0 1.4 0.7l8.1-5.7a0.9 0.9 0 0 0 0-1.4L3.9 5.6"
                         "a0.9 0.9 0 0 0 -1.4 0.7zM12 6.3v11.4a0.9 0.9 0 0 0 1.4 0.7l8.1-5.7a0.9 0.9 0 0 0 0-1.4"
                         "l-8.1-5.7a0.9 0.9 0 0 0 -1.4 0.7z'/>"},
        {"ellipsis", "<circle cx='5' cy='12' r='2' fill='INK'/><circle cx='12' cy='12' r='2' fill='INK'/>"
                     "<circle cx='19' cy='12' r='2' fill='INK'/>"},
        {"speaker.fill", "<path fill='INK' d='M4 9h4l6-5v16l-6-5H4z'/>"},
        {"speaker.wave.3.fill", "<path fill='INK' d='M2 9h3l4.5-4v14L5 15H2z'/>" +
                                    stroked("M12.8 9.5a3.5 3.5 0 0 1 0 5M15.6 7a7 7 0 0 1 0 10M18.4 4.5a10.5 10.5 0 0 1 0 15")},
        {"hifispeaker", "<rect x='6' y='2.5' width='12' height='19' rx='2.2' fill='none' stroke='INK' stroke-width='1.7'/>"
                        "<circle cx='12' cy='15' r='3.3' fill='none' stroke='INK' stroke-width='1.7'/>"
                        "<circle cx='12' cy='7' r='1.4' fill='INK'/>"},
        {"arrow.up.and.down.and.arrow.left.and.right",
         stroked("M12 3v18M3 12h18M9.5 5.5L12 3l2.5 2.5M9.5 18.5L12 21l2.5-2.5M5.5 9.5L3 12l2.5 2.5M18.5 9.5L21 12l-2.5 2.5")},
    };
    return table;
}

// A crossed box, so a missing drawing shows where it belongs.
std::string placeholder() {
    // Built with the same helpers, so it takes the ink and size of a real symbol.
    return "<rect x='3.5' y='3.5' width='17' height='17' fill='none' stroke='INK' stroke-width='1.8'/>" +
           stroked("M3.5 3.5l17 17M20.5 3.5l-17 17", "1.4");
}

// An exact, case-sensitive match. The pointer refers into the static table and stays valid for the
// program's life; nullptr means the name is unknown.
const std::string* artworkOf(std::string_view symbol) {
    for (const auto& [name, body] : artwork())
        if (name == symbol) return &body;
    return nullptr;
}

// Its own mutex guards the set of names already reported, because render() calls it without
// holding the cache lock.
void warnOnce(std::string_view symbol) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> warned;
    const std::lock_guard lock(mutex);
    // insert() reports false for a name already in the set, so a repeat logs nothing.
    if (!warned.insert(std::string(symbol)).second) return;
    // %.*s prints exactly symbol.size() bytes, because a string_view need not end in a null
    // character.
    qWarning("No drawing for the symbol \"%.*s\"; a placeholder stands in.", static_cast<int>(symbol.size()),
             symbol.data());
}

}  // namespace

// Only the table counts: a name that render() would draw as the placeholder gives false.
bool SymbolImage::exists(std::string_view symbol) { return artworkOf(symbol) != nullptr; }

QImage SymbolImage::render(std::string_view symbol, const QColor& ink, int pixels) {
    // A zero or negative size gives a null image, without touching the cache or warning.
    if (pixels <= 0) return {};
    // Views draw the same few symbols on every paint: each is parsed and drawn once.
    using Key = std::tuple<std::string, QRgb, int>;
    static std::mutex mutex;
    static std::map<Key, QImage> drawn;
    // The key includes the alpha, so one name and size in two alphas makes two entries. The cache
    // has no limit and keeps every combination for the program's life.
    Key key{std::string(symbol), ink.rgba(), pixels};
    {
        const std::lock_guard lock(mutex);
        // The lock is released before parsing and painting. Two threads that both miss the same
        // key may both draw it; emplace() then keeps the first image.
        if (const auto found = drawn.find(key); found != drawn.end()) return found->second;
    }
    const std::string* known = artworkOf(symbol);
    static const std::string unknown = placeholder();
    // Reached only on a cache miss, so a new colour or size for an unknown name comes here again;
    // the warned set keeps it to one message.
    if (!known) warnOnce(symbol);
    const std::string* body = known ? known : &unknown;
    // The 24-unit viewBox scales to the image, so at 48 pixels one unit is 2 pixels.
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" + QByteArray::fromStdString(*body) +
                     "</svg>";
    // HexRgb drops the alpha, which the painter's opacity applies instead: ink (255, 0, 0, 128)
    // becomes #ff0000 drawn at opacity about 0.5.
    svg.replace("INK", ink.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    // A fragment that fails to parse gives a null image that is not cached, so the next call
    // parses it again.
    if (!renderer.isValid()) return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter is scoped so that it ends before the image is cached and returned.
        QPainter painter(&image);
        painter.setOpacity(ink.alphaF());
        renderer.render(&painter);
    }
    const std::lock_guard lock(mutex);
    drawn.emplace(std::move(key), image);
    return image;
}

QIcon SymbolImage::icon(std::string_view symbol, const QColor& ink) {
    QIcon icon;
    // Each size goes through render() and its cache, so QIcon can choose the nearest size when one
    // is asked for.
    for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(symbol, ink, size)));
    // Marked as a mask, so it may be recoloured where it is displayed.
    icon.setIsMask(true);
    return icon;
}

}  // namespace platform::ui
