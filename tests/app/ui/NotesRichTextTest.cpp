#include "app/ui/NotesRichText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::text::InlineRun;
using quenly::notesRichText;

namespace {

const QString opening = QStringLiteral("<span style=\"white-space: pre-wrap\">");

QString wrapped(const char* body) { return opening + QString::fromUtf8(body) + QStringLiteral("</span>"); }

}  // namespace

// The markup is written straight from the UTF-8 runs: every character escaped as Qt escapes it,
// line breaks as "<br>", text beyond ASCII (and bytes that are not UTF-8) as Qt decodes them.
TEST(NotesRichTextTest, EscapesEveryCharacterOfTheRuns) {
    struct Case {
        std::vector<InlineRun> runs;
        QString html;
    };
    const std::vector<Case> cases{
        {{}, wrapped("")},
        {{InlineRun{.text = "a<b>&\"c\"\n'd'"}}, wrapped("a&lt;b&gt;&amp;&quot;c&quot;<br>'d'")},
        {{InlineRun{.text = "café 😀 ü\n"}}, wrapped("café 😀 ü<br>")},
        {{InlineRun{.text = "a\xff<b\xe2\x82"}},
         opening + QString::fromUtf8("a\xff<b\xe2\x82").toHtmlEscaped() + QStringLiteral("</span>")},
        {{InlineRun{.text = "x", .emphasis = true, .strong = true, .code = true}},
         wrapped("<b><i><code>x</code></i></b>")},
        {{InlineRun{.text = "t", .link = "https://e.com/?a=1&b=\"<q>\""}, InlineRun{.text = " é"}},
         wrapped("<a href=\"https://e.com/?a=1&amp;b=&quot;&lt;q&gt;&quot;\" style=\"color: #0000ff\">t</a> é")},
    };
    for (const Case& c : cases) {
        const QString html = notesRichText(c.runs, QColor(Qt::blue));
        EXPECT_EQ(html, c.html) << html.toStdString();
        EXPECT_EQ(html.size(), c.html.size());
    }
}
