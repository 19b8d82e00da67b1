#pragma once

#include "app/WordUsagePresentation.hpp"
#include "app/ui/SystemColors.hpp"

#include <QWidget>

namespace quenly {

class SymbolView;
class ThemedLabel;

// This week against the same point of last week: the direction's symbol and headline in its
// colour (green up or new, red down, secondary otherwise) over the detail.
class WeekComparisonBadge : public QWidget {
public:
    explicit WeekComparisonBadge(const WordUsageComparison& comparison, QWidget* parent = nullptr);

    void setComparison(const WordUsageComparison& comparison);

    static SystemColor colorOf(WordUsageComparison::Direction direction);

private:
    SymbolView* symbol_;
    ThemedLabel* headline_;
    ThemedLabel* detail_;
    WordUsageComparison comparison_;
};

}  // namespace quenly
