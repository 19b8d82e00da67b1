/*
 * A plain-text edit that gives itself a fixed height matching its laid-out text. It refits after
 * every text change and every resize, because a new width rewraps the lines. With the scroll bars
 * off, `fitHeight` also resets the scroll position to the top.
 */
#include "app/ui/NotesEntryField.hpp"

#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace quenly {

NotesEntryField::NotesEntryField(const QString& text, QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    setPalette(colors);
    document()->setDocumentMargin(0);
    setPlainText(text);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
    fitHeight();
}

int NotesEntryField::fittingHeight() const {
    double lines = 0;
    // Sums the height of every block; a block that wraps counts all of its lines.
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        lines += blockBoundingRect(block).height();
    }
    const QMargins margins = contentsMargins();
    const int minimum = fontMetrics().lineSpacing();
    // An empty field still keeps one line's spacing. Margins are added on top, so three 17-point
    // lines with 3-point margins give 57.
    return std::max(minimum, static_cast<int>(std::ceil(lines))) + margins.top() + margins.bottom();
}

void NotesEntryField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void NotesEntryField::fitHeight() {
    const int height = fittingHeight();
    // Setting the fixed height resizes the widget, which calls `fitHeight` again. The comparison
    // ends that second pass without another change.
    if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
    // No scroll bar is shown, so the text is always kept scrolled to its first line.
    verticalScrollBar()->setValue(0);
}

}  // namespace quenly
