#include "app/ui/NotesRichText.hpp"

#include "app/ui/QtText.hpp"

#include <algorithm>
#include <string_view>

namespace quenly {

namespace {

// UTF-16 units of the escaped text: exact for ASCII, at most one unit a byte beyond it.
std::size_t escapedLength(std::string_view text) {
    std::size_t length = 0;
    for (const char c : text) {
        switch (c) {
            case '<':
            case '>':
            case '\n': length += 4; break;
            case '&': length += 5; break;
            case '"': length += 6; break;
            default: length += 1;
        }
    }
    return length;
}

// Writes into a buffer sized beforehand for the whole text: no allocation per run.
class RichTextWriter {
public:
    explicit RichTextWriter(QChar* out) : out_(out) {}

    void markup(std::string_view ascii) {
        for (const char c : ascii) *out_++ = QLatin1Char(c);
    }

    // As QString::toHtmlEscaped, with line breaks as "<br>".
    void escaped(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) {
                i = nonAscii(text, i);
                continue;
            }
            switch (c) {
                case '<': markup("&lt;"); break;
                case '>': markup("&gt;"); break;
                case '&': markup("&amp;"); break;
                case '"': markup("&quot;"); break;
                case '\n': markup("<br>"); break;
                default: *out_++ = QLatin1Char(static_cast<char>(c));
            }
            ++i;
        }
    }

    QChar* end() const { return out_; }

private:
    // A stretch of non-ASCII bytes decodes on its own as within the whole text: no UTF-8
    // sequence holds an ASCII byte. Invalid bytes become replacement characters as in Qt.
    std::size_t nonAscii(std::string_view text, std::size_t start) {
        std::size_t end = start;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        const QString decoded = qtText(text.substr(start, end - start));
        out_ = std::copy(decoded.cbegin(), decoded.cend(), out_);
        return end;
    }

    QChar* out_;
};

}  // namespace

QString notesRichText(const std::vector<platform::text::InlineRun>& runs, const QColor& linkInk) {
    constexpr std::string_view open = "<span style=\"white-space: pre-wrap\">";
    constexpr std::string_view close = "</span>";
    constexpr std::string_view linkStyle = "\" style=\"color: ";
    constexpr std::string_view runMarkup = "<a href=\"\" style=\"color: #rrggbb\"><b><i><code></code></i></b></a>";
    const std::string color = linkInk.name().toStdString();
    std::size_t bound = open.size() + close.size();
    for (const auto& run : runs) {
        bound += runMarkup.size() + escapedLength(run.text) + (run.link ? escapedLength(*run.link) : 0);
    }
    QString html(static_cast<qsizetype>(bound), Qt::Uninitialized);
    RichTextWriter writer(html.data());
    writer.markup(open);
    for (const auto& run : runs) {
        if (run.link) {
            writer.markup("<a href=\"");
            writer.escaped(*run.link);
            writer.markup(linkStyle);
            writer.markup(color);
            writer.markup("\">");
        }
        if (run.strong) writer.markup("<b>");
        if (run.emphasis) writer.markup("<i>");
        if (run.code) writer.markup("<code>");
        writer.escaped(run.text);
        if (run.code) writer.markup("</code>");
        if (run.emphasis) writer.markup("</i>");
        if (run.strong) writer.markup("</b>");
        if (run.link) writer.markup("</a>");
    }
    writer.markup(close);
    html.truncate(static_cast<qsizetype>(writer.end() - html.constData()));
    return html;
}

}  // namespace quenly
