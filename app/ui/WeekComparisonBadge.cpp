/*
 * Lays out a week comparison as a vertical stack: a row with the direction's symbol and headline,
 * both in the direction's colour, then a wrapping detail line in the secondary label colour.
 * setComparison updates the three child widgets in place, so the layout is built only once. The
 * stored comparison lets a repeated value be ignored, and it lets the colour be set again only
 * when the direction changes.
 */
#include "app/ui/WeekComparisonBadge.hpp"

#include "app/ui/QtText.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenly {

// Up and new this week are green, down is red; level and nothing yet fall through to the secondary
// label colour, as does any value outside the listed ones.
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
    symbol_ = new SymbolView(comparison.symbol, 10, ink);
    symbol_->setObjectName(QStringLiteral("badgeSymbol"));
    row->addWidget(symbol_);
    headline_ = new ThemedLabel(qtText(comparison.headline), TextStyle::caption, QFont::Medium, ink);
    headline_->setObjectName(QStringLiteral("badgeHeadline"));
    row->addWidget(headline_);
    // The stretch keeps the symbol and headline together at the leading end.
    row->addStretch(1);
    stack->addLayout(row);
    detail_ = new ThemedLabel(qtText(comparison.detail), TextStyle::caption, QFont::Normal,
                              ThemedLabel::systemInk(SystemColor::secondaryLabel));
    detail_->setWrapping();
    stack->addWidget(detail_);
    comparison_ = comparison;
}

void WeekComparisonBadge::setComparison(const WordUsageComparison& comparison) {
    // An equal comparison changes nothing, so the labels are not set again.
    if (comparison == comparison_) return;
    // Colour follows only the direction, so the ink is rebuilt only when the direction changes.
    if (comparison.direction != comparison_.direction) {
        const auto ink = ThemedLabel::systemInk(colorOf(comparison.direction));
        symbol_->setInk(ink);
        headline_->setInk(ink);
    }
    symbol_->setSymbol(comparison.symbol);
    headline_->setText(qtText(comparison.headline));
    detail_->setText(qtText(comparison.detail));
    comparison_ = comparison;
}

}  // namespace quenly
