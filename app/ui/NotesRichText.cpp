#include "app/ui/NotesRichText.hpp"

#include "app/ui/QtText.hpp"

namespace quenly {

namespace {

void appendEscaped(QString& html, const std::string& text) {
    QString escaped = qtText(text).toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    html += escaped;
}

}  // namespace

QString notesRichText(const std::vector<platform::text::InlineRun>& runs, const QColor& linkInk) {
    std::size_t length = 0;
    for (const auto& run : runs) length += run.text.size() + (run.link ? run.link->size() : 0);
    QString html;
    html.reserve(static_cast<qsizetype>(length + length / 4 + 64 * runs.size() + 64));
    html += QStringLiteral("<span style=\"white-space: pre-wrap\">");
    const QString linkColor = linkInk.name();
    for (const auto& run : runs) {
        if (run.link) {
            html += QStringLiteral("<a href=\"");
            appendEscaped(html, *run.link);
            html += QStringLiteral("\" style=\"color: ") + linkColor + QStringLiteral("\">");
        }
        if (run.strong) html += QStringLiteral("<b>");
        if (run.emphasis) html += QStringLiteral("<i>");
        if (run.code) html += QStringLiteral("<code>");
        appendEscaped(html, run.text);
        if (run.code) html += QStringLiteral("</code>");
        if (run.emphasis) html += QStringLiteral("</i>");
        if (run.strong) html += QStringLiteral("</b>");
        if (run.link) html += QStringLiteral("</a>");
    }
    return html + QStringLiteral("</span>");
}

}  // namespace quenly
