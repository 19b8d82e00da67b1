/*
 * Builds one month row of the notes tree. The constructor fixes the title, the formatted count and
 * the expanded state, and routes clicks to `toggle`. `turn_` eases the chevron between 0 and 1 and
 * repaints on each step. `resizeEvent` and `paintLabel` fit the shape and its contents to the
 * row's width.
 */
#include "app/ui/NotesMonthRow.hpp"

#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/text/NumberFormatter.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

NotesMonthRow::NotesMonthRow(const NotesMonthGroup& group, bool isExpanded, const NotesLocale& locale,
                             std::function<void()> toggle, std::optional<double> turnedFrom, QWidget* parent)
    : PressableButton(6, QSize(0, height), parent),
      month_(group.id),
      title_(qtText(locale.month(group.month))),
      count_(qtText(platform::text::NumberFormatter(locale.identifier).integer(
          static_cast<std::int64_t>(group.noteCount())))),
      isExpanded_(isExpanded),
      turn_(AppTheme::Motion::hover, turnedFrom.value_or(isExpanded ? 1 : 0), [this] { update(); }) {
    // The animation starts at the replaced row's turn, or at rest when there is none, and eases
    // toward the state given here. With no `turnedFrom`, start and target match and nothing moves.
    turn_.setTarget(isExpanded ? 1 : 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reached by the keyboard; a click leaves the focus where it is.
    setFocusPolicy(Qt::TabFocus);
    setObjectName(QStringLiteral("notesMonth.") + qtText(group.id));
    setAccessibleName(qtText(NotesPresentation::monthAccessibilityLabel(group, locale)));
    setAccessibleDescription(isExpanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    connect(this, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] { toggle(); });
}

void NotesMonthRow::resizeEvent(QResizeEvent* event) {
    setShapeSize(QSize(width() - 2 * focusMargin, height));
    PressableButton::resizeEvent(event);
}

void NotesMonthRow::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF label = shape.adjusted(5, 0, -5, 0);
    const QRectF chevron(label.left(), label.top(), 12, label.height());
    painter.save();
    painter.translate(chevron.center());
    // Rotation is about the chevron's center: a turn of 0.5 gives 45 degrees, halfway between
    // pointing right and pointing down.
    painter.rotate(90 * turn_.value());
    painter.drawImage(QRectF(-4.5, -4.5, 9, 9),
                      platform::ui::SymbolImage::render("chevron.right", theme.tertiaryLabelColor(), 9));
    painter.restore();
    painter.setFont(textFont(TextStyle::caption2));
    // Measured in the count's font, before the title font replaces it.
    const int countWidth = painter.fontMetrics().horizontalAdvance(count_);
    painter.setPen(theme.tertiaryLabelColor());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignRight, count_);
    painter.setFont(textFont(TextStyle::caption, QFont::DemiBold));
    painter.setPen(theme.secondaryLabelColor());
    // Example: a label from x 5 to 215 with a count 14 wide puts the chevron at 5 to 17 and the
    // title at 22, 175 wide. The title then ends 4 before the count, which starts at 201.
    const QRectF title(chevron.right() + 5, label.top(), label.right() - countWidth - 4 - chevron.right() - 5,
                       label.height());
    painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(title_, Qt::ElideRight, static_cast<int>(title.width())));
}

}  // namespace quenly
