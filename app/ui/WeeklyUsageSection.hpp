#pragma once

#include "app/WeeklyUsage.hpp"
#include "app/ui/AnimatedValue.hpp"

#include <QWidget>

#include <memory>
#include <vector>

namespace quenly {

class ThemedLabel;
class WeeklyUsageChart;

// The dashboard's "Words per day" section: a readout of the day under the pointer, the chart
// and its legend; with no days, only a line saying counts are to come. `hasEntered` is the
// page's: the marks grow from zero once per page.
class WeeklyUsageSection : public QWidget {
public:
    WeeklyUsageSection(std::vector<WeeklyUsageDay> days, bool& hasEntered, double chartHeight,
                       QWidget* parent = nullptr);

    // New counts for a section made with days (a week without days is another section).
    void setDays(std::vector<WeeklyUsageDay> days);
    // Null with no days.
    WeeklyUsageChart* chart() const { return chart_; }
    QString readoutText() const;
    // Steps the entrance (tests).
    AnimatedValue& entrance() { return entrance_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeReadout();
    QWidget* makeLegend();
    void showReadout(const std::optional<std::string>& weekday);

    std::vector<WeeklyUsageDay> days_;
    bool& hasEntered_;
    WeeklyUsageChart* chart_ = nullptr;
    QWidget* readout_ = nullptr;
    ThemedLabel* readoutDay_ = nullptr;
    ThemedLabel* readoutCurrent_ = nullptr;
    ThemedLabel* readoutPrevious_ = nullptr;
    ThemedLabel* readoutHint_ = nullptr;
    AnimatedValue entrance_;
};

}  // namespace quenly
