#include "app/ui/NotesNoteLabel.hpp"

#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace quenly {

NotesNoteLabel::NotesNoteLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setWordWrap(true);
}

void NotesNoteLabel::setRichText(const QString& text) {
    forget();
    setText(text);
}

// A document set up before its first layout, so that no setting lays it out again.
void NotesNoteLabel::prepare() const {
    ensurePolished();
    document_ = std::make_unique<QTextDocument>();
    document_->setUndoRedoEnabled(false);
    document_->setDefaultFont(font());
    QTextOption option = document_->defaultTextOption();
    option.setAlignment(alignment());
    option.setWrapMode(QTextOption::WordWrap);
    document_->setDefaultTextOption(option);
    document_->setHtml(text());
    QTextFrameFormat frame = document_->rootFrame()->frameFormat();
    frame.setMargin(0);
    document_->rootFrame()->setFrameFormat(frame);
}

// The widest word as the last wrapping layout found it: what a layout at width 0 would take.
int NotesNoteLabel::widestWord() const {
    qreal widest = 0;
    for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
        widest = std::max(widest, block.layout()->minimumWidth());
    }
    return static_cast<int>(std::ceil(widest));
}

QSize NotesNoteLabel::withMargins(QSize text) const {
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin();
    return (text + QSize(extra + margins.left() + margins.right(), extra + margins.top() + margins.bottom()))
        .expandedTo(minimumSize());
}

QSize NotesNoteLabel::sizeForWidth(int width) const {
    if (!document_) prepare();
    const QMargins margins = contentsMargins();
    if (width >= 0) {
        document_->setTextWidth(std::max(width - 2 * margin() - margins.left() - margins.right(), 0));
    } else {
        document_->adjustSize();
    }
    const QSizeF laidOut = document_->size();
    return withMargins(
        QSize(static_cast<int>(std::ceil(laidOut.width())), static_cast<int>(std::ceil(laidOut.height()))));
}

const NotesNoteLabel::Hints& NotesNoteLabel::hints() const {
    if (!hints_) {
        Hints hints;
        hints.preferred = sizeForWidth(-1);
        const int narrowest = withMargins(QSize(widestWord(), 0)).width();
        // One line high, as wide as the widest word, never taller than preferred, as QLabel has it.
        hints.minimum = QSize(narrowest, std::min(sizeForWidth(QWIDGETSIZE_MAX).height(), hints.preferred.height()));
        hints_ = hints;
    }
    return *hints_;
}

// Without text Qt's label has no document and sizes itself by its font.
QSize NotesNoteLabel::sizeHint() const { return text().isEmpty() ? QLabel::sizeHint() : hints().preferred; }

QSize NotesNoteLabel::minimumSizeHint() const {
    return text().isEmpty() ? QLabel::minimumSizeHint() : hints().minimum;
}

int NotesNoteLabel::heightForWidth(int width) const {
    if (text().isEmpty()) return QLabel::heightForWidth(width);
    return heights_.heightFor(width, [this](int measured) { return sizeForWidth(measured).height(); });
}

void NotesNoteLabel::forget() {
    document_.reset();
    hints_.reset();
    heights_.forget();
}

// Font, style, margins and the like change every size.
void NotesNoteLabel::changeEvent(QEvent* event) {
    forget();
    QLabel::changeEvent(event);
}

}  // namespace quenly
