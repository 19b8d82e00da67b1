/*
 * Wraps a transcript to the widget's width and draws it line by line, cut to a line limit unless
 * expanded. The layOut helper breaks each newline-separated paragraph at word boundaries, or
 * anywhere when a word is too long, and reports each line to a callback. lineCount runs it only to
 * count lines and remembers its last four answers; paintEvent keeps the drawn lines themselves.
 * Both caches are keyed on width and limit, and both are emptied when the font changes, since
 * every line break depends on the font.
 */
#include "app/ui/TranscriptText.hpp"

#include "app/ui/ThemeEnvironment.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace quenly {

namespace {

// Lays out at most `limit` lines of each paragraph in turn and calls `line` for each, with
// whether text remains after it.
template <typename OnLine>
int layOut(const QString& text, const QFont& font, double width, int limit, OnLine line) {
    int count = 0;
    const QStringList paragraphs = text.split(QChar(u'\n'));
    for (qsizetype p = 0; p < paragraphs.size() && count < limit; ++p) {
        QTextLayout layout(paragraphs[p], font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
            textLine.setLineWidth(width);
            const int end = textLine.textStart() + textLine.textLength();
            // A line has more after it when its paragraph goes on or another paragraph follows;
            // this is what tells the caller to end a cut last line with an ellipsis.
            const bool more = end < paragraphs[p].size() || p + 1 < paragraphs.size();
            line(paragraphs[p].mid(textLine.textStart(), textLine.textLength()), count, more);
            // Stopping here, and again in the outer loop's condition, means a collapsed text of
            // thousands of lines lays out only its first few.
            if (++count >= limit) break;
        }
        layout.endLayout();
    }
    return count;
}

}  // namespace

TranscriptText::TranscriptText(const QString& text, const QFont& font, int collapsedLines, QWidget* parent)
    : QWidget(parent), text_(text), collapsedLines_(collapsedLines) {
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(text);
}

void TranscriptText::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    updateGeometry();
    update();
}

// Expanded, the limit is the largest int, so every line is laid out.
int TranscriptText::lineLimit() const { return expanded_ ? std::numeric_limits<int>::max() : collapsedLines_; }

int TranscriptText::lineCount(int width) const {
    const int limit = lineLimit();
    for (const CountedLines& known : counted_)
        if (known.width == width && known.limit == limit) return known.count;
    // On a miss, the four slots are overwritten in turn. The width is raised to at least 1, so a
    // zero or negative width still lays out with a positive line width.
    CountedLines& counted = counted_[nextCounted_++ % counted_.size()];
    counted = {width, limit, layOut(text_, font(), std::max(width, 1), limit, [](const QString&, int, bool) {})};
    return counted.count;
}

int TranscriptText::heightForWidth(int width) const {
    // Reserves at least one line's height, even for empty text, and rounds up: 3 lines at a
    // spacing of 17.5 give 52.5, which becomes 53.
    return static_cast<int>(std::ceil(std::max(lineCount(width), 1) * QFontMetricsF(font()).lineSpacing()));
}

QSize TranscriptText::sizeHint() const { return QSize(400, heightForWidth(400)); }

void TranscriptText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Resetting width to -1 makes every cached entry miss, so the next count and paint lay the
        // text out again in the new font.
        counted_.fill({});
        drawn_ = {};
    }
    QWidget::changeEvent(event);
}

void TranscriptText::paintEvent(QPaintEvent*) {
    const QFontMetricsF metrics(font());
    const int limit = lineLimit();
    if (drawn_.width != width() || drawn_.limit != limit) {
        drawn_ = {width(), limit, {}};
        layOut(text_, font(), width(), limit, [&](const QString& line, int index, bool more) {
            // The last line of a cut text ends in an ellipsis.
            const bool cut = more && index + 1 == limit;
            // Trimming puts the ellipsis right after the last word instead of after a trailing
            // space; elidedText shortens the line again if the ellipsis pushes it past the width.
            drawn_.lines.push_back(cut ? metrics.elidedText(line.trimmed() + QChar(0x2026), Qt::ElideRight, width()) : line);
        });
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(ThemeEnvironment::of(this).labelColor());
    for (std::size_t index = 0; index < drawn_.lines.size(); ++index) {
        const double baseline = static_cast<double>(index) * metrics.lineSpacing() + metrics.ascent();
        painter.drawText(QPointF(0, baseline), drawn_.lines[index]);
    }
}

}  // namespace quenly
