/*
 * A pressable row for one day, whose title and count text are computed once at construction.
 * `paintLabel` draws the count right-aligned and the title elided into whatever width remains.
 * Clicking calls `select`. Up and Down call `move_` with -1 or +1. Left and Right are swallowed,
 * and every other key goes to `PressableButton`.
 */
#include "app/ui/NotesDayRow.hpp"

#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <QKeyEvent>
#include <QPainter>

namespace quenly {

NotesDayRow::NotesDayRow(const DailyNoteDocument& document, bool isSelected, const NotesLocale& locale,
                         std::function<void()> select, std::function<void(int)> move, QWidget* parent)
    : PressableButton(6, QSize(0, height), parent),
      dayID_(document.id),
      title_(qtText(NotesPresentation::dayRowTitle(document, locale))),
      count_(qtText(platform::text::NumberFormatter(locale.identifier).integer(
          static_cast<std::int64_t>(document.entries.size())))),
      move_(std::move(move)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reached by the keyboard; a click leaves the focus where it is.
    setFocusPolicy(Qt::TabFocus);
    // The object name includes the day's id, so each row can be found by its day.
    setObjectName(QStringLiteral("notesDay.") + qtText(document.id));
    setAccessibleName(qtText(NotesPresentation::dayAccessibilityLabel(document, locale)));
    setSelected(isSelected);
    finishAnimations();
    connect(this, &QAbstractButton::clicked, this, [select = std::move(select)] { select(); });
}

void NotesDayRow::resizeEvent(QResizeEvent* event) {
    // The shape spans the width minus a focus margin on each side, at the fixed row height.
    setShapeSize(QSize(width() - 2 * focusMargin, height));
    PressableButton::resizeEvent(event);
}

void NotesDayRow::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    // Inset 20 on the left (6 plus a 14-point indent under the month) and 6 on the right.
    const QRectF label = shape.adjusted(6 + 14, 0, -6, 0);
    painter.setFont(textFont(TextStyle::caption2));
    // The count is measured in its own caption2 font before the font changes, because the title's
    // width depends on it.
    const int countWidth = painter.fontMetrics().horizontalAdvance(count_);
    painter.setPen(isSelected() ? theme.accentForeground() : theme.tertiaryLabelColor());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignRight, count_);
    painter.setFont(textFont(TextStyle::callout));
    painter.setPen(isSelected() ? theme.labelColor() : theme.secondaryLabelColor());
    // The title gets what the count leaves, less a 4-point gap: a 150-wide label with a 12-wide
    // count leaves 134 for the title.
    const QRectF title(label.left(), label.top(), label.width() - countWidth - 4, label.height());
    painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(title_, Qt::ElideRight, static_cast<int>(title.width())));
}

void NotesDayRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // Up is -1 and Down is +1; the callback decides which day that reaches.
        move_(event->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    // Left and Right are swallowed here and never reach the base class.
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) return;
    PressableButton::keyPressEvent(event);
}

}  // namespace quenly
