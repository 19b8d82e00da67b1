#include "app/ui/NotesRichText.hpp"

#include "app/ui/QtText.hpp"

namespace quenly {

namespace {

QString escaped(const std::string& text) {
    QString html = qtText(text).toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

}  // namespace

QString notesRichText(const std::vector<platform::text::InlineRun>& runs, const QColor& linkInk) {
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    for (const auto& run : runs) {
        QString piece = escaped(run.text);
        if (run.code) piece = QStringLiteral("<code>") + piece + QStringLiteral("</code>");
        if (run.emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (run.strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (run.link) {
            piece = QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                        .arg(qtText(*run.link).toHtmlEscaped(), linkInk.name(), piece);
        }
        html += piece;
    }
    return html + QStringLiteral("</span>");
}

}  // namespace quenly
