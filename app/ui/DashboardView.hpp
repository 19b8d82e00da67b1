#pragma once

#include "app/WeeklyUsage.hpp"
#include "app/WordUsageStore.hpp"
#include "app/ui/AnimatedValue.hpp"
#include "app/ui/MainScrollablePage.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <optional>
#include <vector>

namespace quenly {

class ShrinkingLabel;
class ThemedLabel;
class WeekComparisonBadge;
class WeeklyUsageSection;

// The week's headline number: one line, shrinking down to half its size to fit its width,
// counting to each new value with the shared value motion.
class HeadlineNumber : public QWidget {
public:
    static constexpr double pointSize = 46;

    explicit HeadlineNumber(std::int64_t value, QWidget* parent = nullptr);

    void setValue(std::int64_t value);
    QString text() const;
    // The size the number is drawn at, for its width.
    double fittedPointSize() const;
    AnimatedValue& animation() { return value_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showValue();

    AnimatedValue value_;
    std::int64_t shown_;
};

// The dashboard: this week's words against last week's, the words-per-day chart, three
// supporting figures and a note when the ledger does not cover the whole history; the empty
// state while nothing has been counted. A new summary after a change of the ledger updates the
// figures in place; only a change between the empty state, the chart's message and the coverage
// notes builds the page anew. Main thread only.
class DashboardView : public MainScrollablePage {
public:
    // Side by side from this width on: the 250-point headline, 24 points, a 300-point chart.
    static constexpr int sideBySideWidth = 574;
    // A metric's value shrinks to fit its row down to this share of its size.
    static constexpr double metricMinimumScale = 0.6;

    explicit DashboardView(WordUsageStore& wordUsage, QWidget* parent = nullptr);

    void refresh();
    bool chartHasEntered() const { return chartHasEntered_; }
    HeadlineNumber* headlineNumber() const { return number_; }
    WeeklyUsageSection* chartSection() const { return chart_; }

private:
    // What decides which widgets the page has.
    struct Shape {
        bool isEmpty;
        WordUsageCoverage coverage;
        bool hasDays;
        bool operator==(const Shape&) const = default;
    };
    struct MetricRow {
        QWidget* row;
        ThemedLabel* title;
        ThemedLabel* detail;
        ShrinkingLabel* value;
    };

    void rebuild(const WordUsageSummary& summary, std::vector<WeeklyUsageDay> days);
    void showFigures(const WordUsageSummary& summary);
    QWidget* makeHeadline(const WordUsageSummary& summary);
    QWidget* makeMetrics(std::size_t count);
    QWidget* makeCoverageNote(WordUsageCoverage coverage);

    WordUsageStore& wordUsage_;
    bool chartHasEntered_ = false;
    std::optional<Shape> shape_;
    std::optional<std::int64_t> shownWords_;
    std::vector<QWidget*> items_;
    QWidget* headline_ = nullptr;
    HeadlineNumber* number_ = nullptr;
    ThemedLabel* transcriptions_ = nullptr;
    WeekComparisonBadge* badge_ = nullptr;
    std::vector<MetricRow> metrics_;
    WeeklyUsageSection* chart_ = nullptr;
    platform::runtime::Subscription changes_;
};

}  // namespace quenly
