/*
 * Checks that NotesNoteLabel gives the same height for width, size hint and minimum size hint as a
 * word-wrapping rich-text QLabel with the same margins, across varied texts and widths. It also
 * checks that values it has remembered are dropped when the text, font or margins change.
 */
#include "app/ui/NotesNoteLabel.hpp"

#include "tests/app/ui/UiTestSupport.hpp"

#include <QFont>
#include <QLabel>

#include <vector>

namespace quenly {
namespace {

class NotesNoteLabelTest : public testing::UiTest {};

// Qt's own label, set up as a note is: the sizes the note must give.
struct Reference {
    explicit Reference(const QString& html) {
        label.setTextFormat(Qt::RichText);
        label.setWordWrap(true);
        label.setContentsMargins(6, 3, 6, 3);
        label.setText(html);
    }
    QLabel label;
};

void expectSameSizes(const NotesNoteLabel& note, const QLabel& reference, const QString& html) {
    // Widths run from the edge cases 0 and 1, through typical sizes, up to QWIDGETSIZE_MAX.
    const std::vector<int> widths{0, 1, 13, 40, 200, 207, 528, 540, 2000, QWIDGETSIZE_MAX};
    // Asked twice in another order, so remembered answers are checked as well.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            // The second round walks the widths backwards.
            const int width = widths[round == 0 ? i : widths.size() - 1 - i];
            EXPECT_EQ(note.heightForWidth(width), reference.heightForWidth(width)) << width << " " << html.toStdString();
        }
        EXPECT_EQ(note.sizeHint(), reference.sizeHint()) << html.toStdString();
        EXPECT_EQ(note.minimumSizeHint(), reference.minimumSizeHint()) << html.toStdString();
    }
}

// Empty text, a single word, a long line with bold, italics, a link and code, hard breaks with a
// long unbreakable word and non-ASCII text, spaces only, and code spans between breaks.
const std::vector<QString> texts{
    QString(),
    QStringLiteral("<span style=\"white-space: pre-wrap\">one</span>"),
    QStringLiteral("<span style=\"white-space: pre-wrap\">12 Call <b>Anna</b> about the <i>quarterly</i> report, see "
                   "<a href=\"https://example.com\" style=\"color: #0a84ff\">notes</a> and <code>budget</code> "
                   "Call <b>Anna</b> about the <i>quarterly</i> report, see the notes and the budget again</span>"),
    QStringLiteral("<span style=\"white-space: pre-wrap\">a<br><br>  two  spaces<br>"
                   "Averyveryverylongwordthatdoesnotfitanywhereatall and café 😀</span>"),
    QStringLiteral("<span style=\"white-space: pre-wrap\">   </span>"),
    QStringLiteral("<span style=\"white-space: pre-wrap\"><br><code>x</code><br><b>a</b>     "
                   "<code>averyveryverylongcodespanwithoutanyspaces</code>  end<br></span>"),
};

TEST_F(NotesNoteLabelTest, SizesAreThoseOfQtsLabel) {
    for (const QString& html : texts) {
        NotesNoteLabel note;
        note.setContentsMargins(6, 3, 6, 3);
        note.setRichText(html);
        const Reference reference(html);
        expectSameSizes(note, reference.label, html);
    }
}

// What was remembered for one text, font or set of margins is not given for the next.
TEST_F(NotesNoteLabelTest, SizesFollowTextFontAndMargins) {
    NotesNoteLabel note;
    note.setRichText(texts[1]);
    (void)note.heightForWidth(200);
    (void)note.sizeHint();

    note.setRichText(texts[2]);
    Reference reference(texts[2]);
    // The note was never given margins, so the reference drops its own to match.
    reference.label.setContentsMargins(0, 0, 0, 0);
    expectSameSizes(note, reference.label, texts[2]);

    QFont larger = note.font();
    // A step of 9 points so that the font change clearly shows in the sizes.
    larger.setPointSize(larger.pointSize() + 9);
    note.setFont(larger);
    reference.label.setFont(larger);
    expectSameSizes(note, reference.label, texts[2]);

    note.setContentsMargins(6, 3, 6, 3);
    reference.label.setContentsMargins(6, 3, 6, 3);
    // Margins set back to 6 and 3 must be reflected in the sizes again, not the values remembered
    // for none.
    expectSameSizes(note, reference.label, texts[2]);
}

}  // namespace
}  // namespace quenly
