#include "app/ui/WeekComparisonBadge.hpp"

#include "app/ui/QtText.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenly {

SystemColor WeekComparisonBadge::colorOf(WordUsageComparison::Direction direction) {
    switch (direction) {
        case WordUsageComparison::Direction::up:
        case WordUsageComparison::Direction::newThisWeek: return SystemColor::green;
        case WordUsageComparison::Direction::down: return SystemColor::red;
        case WordUsageComparison::Direction::level:
        case WordUsageComparison::Direction::nothingYet: break;
    }
    return SystemColor::secondaryLabel;
}

WeekComparisonBadge::WeekComparisonBadge(const WordUsageComparison& comparison, QWidget* parent) : QWidget(parent) {
    const auto ink = ThemedLabel::systemInk(colorOf(comparison.direction));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* symbol = new SymbolView(comparison.symbol, 10, ink);
    symbol->setObjectName(QStringLiteral("badgeSymbol"));
    row->addWidget(symbol);
    auto* headline = new ThemedLabel(qtText(comparison.headline), TextStyle::caption, QFont::Medium, ink);
    headline->setObjectName(QStringLiteral("badgeHeadline"));
    row->addWidget(headline);
    row->addStretch(1);
    stack->addLayout(row);
    auto* detail = new ThemedLabel(qtText(comparison.detail), TextStyle::caption, QFont::Normal,
                                   ThemedLabel::systemInk(SystemColor::secondaryLabel));
    detail->setWrapping();
    stack->addWidget(detail);
}

}  // namespace quenly
