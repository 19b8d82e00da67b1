/*
 * Builds the dashboard's "Words per day" section: a readout row, the chart and a two-entry legend,
 * or only a wrapped caption when the section is given no days. The chart reports the weekday under
 * the pointer through onHoverChange, and showReadout looks that weekday up in the section's own
 * copy of the days to fill the readout labels. The entrance animation drives the chart's growth
 * from 0 to 1, and the page-wide hasEntered flag, held by reference, lets that growth play only on
 * the first show of a section with a chart on the page.
 */
#include "app/ui/WeeklyUsageSection.hpp"

#include "app/WordUsagePresentation.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/EditorialSection.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/WeeklyUsageChart.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quenly {

namespace {

// The legend's swatch of the bars' gradient.
class BarSwatch : public QWidget {
public:
    BarSwatch() { setFixedSize(9, 13); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedShape(rect(), 2), ThemeEnvironment::of(this).chartPrimaryGradient(0, height()));
    }
};

// The legend's glyph of last week's line: a dash across the middle and a dot on it.
class DashedLineGlyph : public QWidget {
public:
    DashedLineGlyph() { setFixedSize(20, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = ThemeEnvironment::of(this).secondaryLabelColor();
        QPen dashed(ink, 1.5);
        // Qt measures a dash pattern in pen widths, so dividing by the 1.5 width gives dashes 4
        // wide and gaps 3 wide: 4 / 1.5 ≈ 2.67 widths × 1.5 = 4.
        dashed.setDashPattern({4 / 1.5, 3 / 1.5});
        painter.setPen(dashed);
        const double middle = height() / 2.0;
        painter.drawLine(QPointF(0, middle), QPointF(width(), middle));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // A radius of 2.5 makes a dot 5 across, centred on the dash, within the glyph's 6-high
        // box.
        painter.drawEllipse(QPointF(width() / 2.0, middle), 2.5, 2.5);
    }
};

ThemedLabel* caption(const QString& text, ThemedLabel::Ink ink, QFont::Weight weight = QFont::Normal) {
    return new ThemedLabel(text, TextStyle::caption, weight, std::move(ink));
}

}  // namespace

WeeklyUsageSection::WeeklyUsageSection(std::vector<WeeklyUsageDay> days, bool& hasEntered, double chartHeight,
                                       QWidget* parent)
    : QWidget(parent),
      days_(std::move(days)),
      hasEntered_(hasEntered),
      entrance_(AppTheme::Motion::entrance, hasEntered ? 1 : 0, [this] {
          if (chart_) chart_->setGrowth(entrance_.value());
      }) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // Without days no readout is made, so readout_ and its labels stay null: readoutText returns
    // an empty string, and setDays returns before reaching showReadout.
    if (days_.empty()) {
        auto* message = caption(QStringLiteral("Daily counts appear once this week has some dictation in it."),
                                ThemedLabel::systemInk(SystemColor::secondaryLabel));
        message->setObjectName(QStringLiteral("chartEmpty"));
        message->setWrapping();
        stack->addWidget(message);
    } else {
        stack->addWidget(makeReadout());
        chart_ = new WeeklyUsageChart(days_);
        chart_->setObjectName(QStringLiteral("chart"));
        chart_->setFixedHeight(static_cast<int>(chartHeight));
        // Matches the entrance's starting value, so the chart is drawn at the right growth before
        // the first tick.
        chart_->setGrowth(hasEntered_ ? 1 : 0);
        chart_->onHoverChange = [this](const std::optional<std::string>& weekday) { showReadout(weekday); };
        stack->addWidget(chart_);
        stack->addWidget(makeLegend());
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EditorialSection(
        {.title = QStringLiteral("Words per day"),
         .caption = QStringLiteral("Monday through Sunday"),
         .help = QStringLiteral("This calendar week against the one before it. Days that have not happened yet read "
                                "as zero, while the week comparison beside it stays at the same point in each week.")},
        content));
}

void WeeklyUsageSection::setDays(std::vector<WeeklyUsageDay> days) {
    days_ = std::move(days);
    if (!chart_) return;
    // The chart keeps the pointer's day, so the readout is refilled for that same weekday to show
    // its new figures.
    chart_->setDays(days_);
    showReadout(chart_->hoveredWeekday());
}

QWidget* WeeklyUsageSection::makeReadout() {
    readout_ = new QWidget;
    readout_->setObjectName(QStringLiteral("readout"));
    // The bars and points carry the same figures.
    AccessibleElement::hide(*readout_);
    // A fixed height keeps the row the same size whether it shows the hint or the three day
    // labels, so the chart below does not shift.
    readout_->setFixedHeight(16);
    auto* row = new QHBoxLayout(readout_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    readoutDay_ = caption(QString(), ThemedLabel::systemInk(SystemColor::label), QFont::DemiBold);
    readoutCurrent_ = caption(QString(), ThemedLabel::accentInk());
    readoutPrevious_ = caption(QString(), ThemedLabel::systemInk(SystemColor::secondaryLabel));
    readoutHint_ = caption(QStringLiteral("Point at a day to compare it with last week."),
                           ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    for (auto* label : {readoutDay_, readoutCurrent_, readoutPrevious_, readoutHint_}) row->addWidget(label);
    row->addStretch(1);
    // Starts with the hint visible and the day, current and previous labels hidden.
    showReadout(std::nullopt);
    return readout_;
}

QWidget* WeeklyUsageSection::makeLegend() {
    auto* legend = new QWidget;
    legend->setObjectName(QStringLiteral("legend"));
    auto* row = new QHBoxLayout(legend);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    const auto secondary = ThemedLabel::systemInk(SystemColor::secondaryLabel);
    const auto item = [&](QWidget* glyph, const QString& text) {
        auto* entry = new QWidget;
        auto* line = new QHBoxLayout(entry);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(glyph);
        line->addWidget(caption(text, secondary));
        AccessibleElement::combine(*entry, text);
        row->addWidget(entry);
    };
    item(new BarSwatch, QStringLiteral("Current week"));
    item(new DashedLineGlyph, QStringLiteral("Last week"));
    row->addStretch(1);
    return legend;
}

void WeeklyUsageSection::showReadout(const std::optional<std::string>& weekday) {
    const WeeklyUsageDay* day = nullptr;
    for (const auto& candidate : days_)
        if (weekday && candidate.weekdayLabel == *weekday && !day) day = &candidate;
    readoutHint_->setVisible(!day);
    for (auto* label : {readoutDay_, readoutCurrent_, readoutPrevious_}) label->setVisible(day != nullptr);
    if (!day) return;
    readoutDay_->setText(qtText(day->weekdayLabel));
    readoutCurrent_->setText(qtText(WordUsagePresentation::words(day->currentWords)));
    readoutPrevious_->setText(QStringLiteral("vs ") + qtText(WordUsagePresentation::words(day->previousWords)) +
                              QStringLiteral(" last week"));
}

QString WeeklyUsageSection::readoutText() const {
    if (!readout_) return {};
    // isVisibleTo asks about visibility relative to the readout only, so the answer holds even
    // while the section itself is hidden.
    if (readoutHint_->isVisibleTo(readout_)) return readoutHint_->text();
    return readoutDay_->text() + QStringLiteral(" ") + readoutCurrent_->text() + QStringLiteral(" ") +
           readoutPrevious_->text();
}

void WeeklyUsageSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A section without a chart leaves the page's flag unset, so a later section that has days
    // still plays the entrance.
    if (hasEntered_ || !chart_) return;
    hasEntered_ = true;
    entrance_.setTarget(1);
}

}  // namespace quenly
