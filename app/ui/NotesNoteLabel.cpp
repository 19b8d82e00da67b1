#include "app/ui/NotesNoteLabel.hpp"

#include <QTextFrame>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace quenly {

NotesNoteLabel::NotesNoteLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    document_.setUndoRedoEnabled(false);
}

void NotesNoteLabel::setRichText(const QString& text) {
    forget();
    setText(text);
}

QSize NotesNoteLabel::sizeForWidth(int width) const {
    if (!documentValid_) {
        ensurePolished();
        document_.setDefaultFont(font());
        document_.setHtml(text());
        QTextOption option = document_.defaultTextOption();
        option.setAlignment(alignment());
        option.setWrapMode(QTextOption::WordWrap);
        document_.setDefaultTextOption(option);
        QTextFrameFormat frame = document_.rootFrame()->frameFormat();
        frame.setMargin(0);
        document_.rootFrame()->setFrameFormat(frame);
        documentValid_ = true;
    }
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin();
    if (width >= 0) {
        document_.setTextWidth(std::max(width - extra - margins.left() - margins.right(), 0));
    } else {
        document_.adjustSize();
    }
    const QSizeF laidOut = document_.size();
    const QSize text(static_cast<int>(std::ceil(laidOut.width())), static_cast<int>(std::ceil(laidOut.height())));
    return (text + QSize(extra + margins.left() + margins.right(), extra + margins.top() + margins.bottom()))
        .expandedTo(minimumSize());
}

const NotesNoteLabel::Hints& NotesNoteLabel::hints() const {
    if (!hints_) {
        Hints hints;
        hints.preferred = sizeForWidth(-1);
        // One line high, as wide as the widest word, as QLabel has it.
        hints.minimum = QSize(sizeForWidth(0).width(),
                              std::min(sizeForWidth(QWIDGETSIZE_MAX).height(), hints.preferred.height()));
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
    documentValid_ = false;
    hints_.reset();
    heights_.forget();
}

// Font, style, margins and the like change every size.
void NotesNoteLabel::changeEvent(QEvent* event) {
    forget();
    QLabel::changeEvent(event);
}

}  // namespace quenly
