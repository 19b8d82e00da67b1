/*
 * A one-pixel rule that stretches to its layout's full width, painted in the theme's hairline
 * colour.
 */
#include "app/ui/RowDivider.hpp"

#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>

namespace quenly {

RowDivider::RowDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Presses fall through to whatever lies beneath the rule.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RowDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeEnvironment::of(this).hairline());
}

}  // namespace quenly
