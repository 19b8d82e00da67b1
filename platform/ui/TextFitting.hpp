#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace platform::ui {

// Text laid out in at most so many lines of a width, shrunk if need be, cut at the end.
struct FittedText {
    QStringList lines;
    QFont font;
    // The share of the font's size the lines are drawn at.
    double scale = 1;
    // The drawn size of the lines.
    QSizeF size() const;
};

// Sets a label's text: wrapped at word boundaries (inside a word only when one word is wider
// than a line) to the width, keeping its own line breaks, in at most `lineLimit` lines. Text
// that needs more lines shrinks, down to `minimumScale` of its size; what still does not fit
// ends its last line with an ellipsis.
class TextFitting {
public:
    static FittedText fit(const QString& text, const QFont& font, double width, int lineLimit, double minimumScale);
    // Draws the lines as one block centred down `area`, each line placed across by `alignment`
    // (left, centre or right).
    static void draw(QPainter& painter, const FittedText& text, const QRectF& area, Qt::Alignment alignment);
};

}  // namespace platform::ui
