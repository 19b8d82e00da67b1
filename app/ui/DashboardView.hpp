#pragma once

#include "app/WordUsageStore.hpp"
#include "app/ui/AnimatedValue.hpp"
#include "app/ui/MainScrollablePage.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <optional>
#include <vector>

namespace quenly {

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
    AnimatedValue value_;
};

// The dashboard: this week's words against last week's, the words-per-day chart, three
// supporting figures and a note when the ledger does not cover the whole history; the empty
// state while nothing has been counted. Rebuilt from a new summary after every change of the
// ledger. Main thread only.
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
    QWidget* makeHeadline(const WordUsageSummary& summary);
    QWidget* makeMetrics(const WordUsageSummary& summary);
    QWidget* makeCoverageNote(WordUsageCoverage coverage);

    WordUsageStore& wordUsage_;
    bool chartHasEntered_ = false;
    std::optional<std::int64_t> shownWords_;
    std::vector<QWidget*> items_;
    HeadlineNumber* number_ = nullptr;
    WeeklyUsageSection* chart_ = nullptr;
    platform::runtime::Subscription changes_;
};

}  // namespace quenly
