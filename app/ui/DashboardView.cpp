/*
 * Builds the dashboard page from a WordUsageStore summary. refresh derives a Shape from each
 * summary. When the shape changes, rebuild replaces the page's widgets with either the empty
 * placeholder or the headline and chart, the metric rows and an optional coverage note; otherwise
 * only the chart's days are replaced. showFigures then writes the figures into the widgets whose
 * pointers rebuild kept. The store's will-change notice is deferred through a queued call, so
 * refresh reads the summary after the change. HeadlineNumber animates its count and shrinks its
 * font to fit, and TopComposition switches between side-by-side and stacked at sideBySideWidth.
 */
#include "app/ui/DashboardView.hpp"

#include "app/WeeklyUsage.hpp"
#include "app/WordUsagePresentation.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/ContentUnavailableView.hpp"
#include "app/ui/PageHeader.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ShrinkingLabel.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/WeekComparisonBadge.hpp"
#include "app/ui/WeeklyUsageSection.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

// The headline's fixed width in the side-by-side arrangement; the chart gets what remains after
// compositionSpacing.
constexpr int headlineWidth = 250;
constexpr int compositionSpacing = 24;
constexpr int stackedSpacing = 20;

// The size is floored and kept at least 1, because QFont does not accept a pixel size below 1.
QFont numberFont(double size) {
    QFont font = textFont(TextStyle::title, QFont::DemiBold);
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(size))));
    return font;
}

// The headline and the chart side by side when the width allows, else stacked.
class TopComposition : public QWidget {
public:
    // Both children are reparented here and positioned by hand in resizeEvent, since no layout is
    // installed.
    TopComposition(QWidget* headline, QWidget* chart) : headline_(headline), chart_(chart) {
        headline_->setParent(this);
        chart_->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    bool isSideBySide() const { return width() >= DashboardView::sideBySideWidth; }
    bool hasHeightForWidth() const override { return true; }
    // Example: at 700 wide the chart gets 700 - 250 - 24 = 426, and the height is the taller of
    // the headline at 250 and the chart at 426. Below 574, the two heights are added with 20
    // between them.
    int heightForWidth(int width) const override {
        if (width >= DashboardView::sideBySideWidth) {
            return std::max(heightOf(headline_, headlineWidth),
                            heightOf(chart_, width - headlineWidth - compositionSpacing));
        }
        return heightOf(headline_, width) + stackedSpacing + heightOf(chart_, width);
    }
    // The preferred size is the narrowest side-by-side arrangement.
    QSize sizeHint() const override { return QSize(DashboardView::sideBySideWidth, heightForWidth(DashboardView::sideBySideWidth)); }

protected:
    // This must follow the same branches and widths as heightForWidth, or the children would
    // overflow or leave gaps in the height the parent granted.
    void resizeEvent(QResizeEvent*) override {
        const int w = width();
        if (isSideBySide()) {
            headline_->setGeometry(0, 0, headlineWidth, heightOf(headline_, headlineWidth));
            const int chartWidth = w - headlineWidth - compositionSpacing;
            chart_->setGeometry(headlineWidth + compositionSpacing, 0, chartWidth, heightOf(chart_, chartWidth));
        } else {
            const int headlineHeight = heightOf(headline_, w);
            headline_->setGeometry(0, 0, w, headlineHeight);
            chart_->setGeometry(0, headlineHeight + stackedSpacing, w, heightOf(chart_, w));
        }
        // Tells the enclosing layout to ask for the height again, because the children's heights
        // for the new width may differ from before.
        updateGeometry();
    }

private:
    // Widgets without height-for-width fall back to their hinted height, ignoring the width.
    static int heightOf(const QWidget* widget, int width) {
        return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    }

    QWidget* headline_;
    QWidget* chart_;
};

ThemedLabel* label(const QString& text, TextStyle style, QFont::Weight weight, SystemColor color) {
    return new ThemedLabel(text, style, weight, ThemedLabel::systemInk(color));
}

}  // namespace

// ---- Headline number ----

HeadlineNumber::HeadlineNumber(std::int64_t value, QWidget* parent)
    : QWidget(parent), value_(AppTheme::Motion::value, static_cast<double>(value), [this] { showValue(); }), shown_(value) {
    // The number takes any spare width in its row, while its height stays at the hinted line
    // height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The AnimatedValue moves toward the new target and calls back showValue, which was given to it in
// the constructor.
void HeadlineNumber::setValue(std::int64_t value) { value_.setTarget(static_cast<double>(value)); }

QString HeadlineNumber::text() const {
    // Formats the current animated value, rounded, with the current locale's number formatting, so
    // a count in motion shows whole intermediate numbers.
    return qtText(platform::text::NumberFormatter(platform::foundation::Locale::currentIdentifier())
                      .integer(static_cast<std::int64_t>(std::llround(value_.value()))));
}

// The count's motion steps every frame; the number is drawn again only when it reads otherwise.
void HeadlineNumber::showValue() {
    // Rounded the same way as text(), so a repaint happens exactly when the drawn digits would
    // differ.
    const auto shown = static_cast<std::int64_t>(std::llround(value_.value()));
    if (shown == shown_) return;
    shown_ = shown;
    update();
}

// Fits the current text to the widget's present width, starting from the full point size;
// paintEvent draws at the result.
double HeadlineNumber::fittedPointSize() const {
    return shrunkTextSize(numberFont(pointSize), pointSize, text(), width(), 0.5);
}

QSize HeadlineNumber::sizeHint() const {
    // Measured at full size, so the hint asks for enough room to show the number unshrunk.
    const QFontMetricsF metrics(numberFont(pointSize));
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))), static_cast<int>(std::ceil(metrics.height())));
}

// A zero minimum width lets a narrow layout squeeze the number, which then shrinks its font
// instead of forcing the row wider.
QSize HeadlineNumber::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void HeadlineNumber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(numberFont(fittedPointSize()));
    painter.setPen(ThemeEnvironment::of(this).labelColor());
    // Bottom alignment keeps the digits' baseline area level with the "words" unit, which its row
    // also aligns to the bottom.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, text());
}

// ---- Page ----

DashboardView::DashboardView(WordUsageStore& wordUsage, QWidget* parent) : MainScrollablePage(parent), wordUsage_(wordUsage) {
    // The header is added once and is not part of items_, so it survives every rebuild.
    addItem(new PageHeader(QStringLiteral("Dashboard"),
                           QStringLiteral("Your dictation activity, transcribed and counted entirely on this computer.")));
    // The ledger tells before it changes: the new summary is taken once it has.
    changes_ = wordUsage_.subscribeWillChange([page = QPointer<DashboardView>(this)] {
        // The queued call runs refresh after the store has finished changing; the QPointer check
        // skips it if the page was destroyed in the meantime.
        QMetaObject::invokeMethod(page, [page] {
            if (page) page->refresh();
        }, Qt::QueuedConnection);
    });
    // shape_ is still empty here, so the first refresh always rebuilds.
    refresh();
}

void DashboardView::refresh() {
    const WordUsageSummary summary = wordUsage_.summary(Date::now());
    std::vector<WeeklyUsageDay> days = weeklyUsage(summary);
    const Shape shape{summary.lifetimeTranscripts == 0, summary.coverage, !days.empty()};
    // Example: when the first transcript is counted, isEmpty goes from true to false, so the page
    // swaps the placeholder for the chart and figures.
    if (shape != shape_) {
        shape_ = shape;
        rebuild(summary, std::move(days));
    } else if (chart_) {
        // Same shape: the existing widgets stay and only the chart receives the new days.
        chart_->setDays(std::move(days));
    }
    // chart_ is set only by a non-empty rebuild, which also sets the headline, badge and
    // transcription pointers that showFigures uses; the empty state has no figures to show.
    if (chart_) showFigures(summary);
}

void DashboardView::rebuild(const WordUsageSummary& summary, std::vector<WeeklyUsageDay> days) {
    // Each old item is hidden at once and deleted later from the event loop; the pointers are
    // cleared below so nothing touches the widgets being deleted.
    for (QWidget* item : items_) {
        item->hide();
        item->deleteLater();
    }
    items_.clear();
    metrics_.clear();
    headline_ = nullptr;
    number_ = nullptr;
    transcriptions_ = nullptr;
    badge_ = nullptr;
    chart_ = nullptr;
    if (shape_->isEmpty) {
        const DashboardEmptyState empty = WordUsagePresentation::emptyState(summary.coverage);
        auto* placeholder = new ContentUnavailableView("chart.bar.xaxis", qtText(empty.title), qtText(empty.message));
        placeholder->setObjectName(QStringLiteral("dashboardEmpty"));
        placeholder->setMinimumHeight(300);
        AccessibleElement::combine(*placeholder, qtText(empty.spokenSummary));
        items_.push_back(placeholder);
    } else {
        chart_ = new WeeklyUsageSection(std::move(days), chartHasEntered_, 176);
        chart_->setObjectName(QStringLiteral("weeklyChart"));
        auto* composition = new TopComposition(makeHeadline(summary), chart_);
        composition->setObjectName(QStringLiteral("topComposition"));
        items_.push_back(composition);
        // The number of rows comes from this summary; showFigures later fills them by matching
        // index.
        items_.push_back(makeMetrics(WordUsagePresentation::supportingMetrics(summary).size()));
        if (summary.coverage != WordUsageCoverage::complete) items_.push_back(makeCoverageNote(summary.coverage));
    }
    for (QWidget* item : items_) addItem(item);
}

void DashboardView::showFigures(const WordUsageSummary& summary) {
    number_->setValue(summary.thisWeekWords);
    // Remembered so that a headline rebuilt later starts from the count last shown rather than
    // jumping.
    shownWords_ = summary.thisWeekWords;
    transcriptions_->setText(summary.thisWeekTranscripts != 0
                                 ? QStringLiteral("Across ") +
                                       qtText(WordUsagePresentation::transcriptions(summary.thisWeekTranscripts))
                                 : QStringLiteral("No transcriptions this week yet"));
    badge_->setComparison(WordUsagePresentation::comparison(summary));
    // The headline is announced as one element whose text is rebuilt with every summary.
    AccessibleElement::combine(*headline_, qtText(WordUsagePresentation::headlineAccessibilityLabel(summary)));
    const auto figures = WordUsagePresentation::supportingMetrics(summary);
    // metrics_ and figures are paired by position, with the first row taking the first figure.
    for (std::size_t i = 0; i < metrics_.size(); ++i) {
        AccessibleElement::combine(*metrics_[i].row, qtText(figures[i].spokenSummary));
        metrics_[i].title->setText(qtText(figures[i].title));
        metrics_[i].detail->setText(qtText(figures[i].detail));
        metrics_[i].value->setText(qtText(figures[i].value));
    }
}

QWidget* DashboardView::makeHeadline(const WordUsageSummary& summary) {
    headline_ = new QWidget;
    headline_->setObjectName(QStringLiteral("headline"));
    auto* stack = new QVBoxLayout(headline_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(4);
    figures->addWidget(label(QStringLiteral("This week"), TextStyle::callout, QFont::Medium, SystemColor::secondaryLabel));
    auto* numberRow = new QHBoxLayout;
    numberRow->setSpacing(8);
    // On the first build nothing has been shown yet, so the number starts at this summary's count;
    // after a rebuild it starts from the last shown count, and showFigures then animates it to the
    // new one.
    number_ = new HeadlineNumber(shownWords_.value_or(summary.thisWeekWords));
    number_->setObjectName(QStringLiteral("headlineNumber"));
    // Stretch 1 gives the number the spare width, while the unit keeps its natural size.
    numberRow->addWidget(number_, 1, Qt::AlignBottom);
    auto* unit = label(QStringLiteral("words"), TextStyle::title3, QFont::Normal, SystemColor::tertiaryLabel);
    unit->setObjectName(QStringLiteral("headlineUnit"));
    numberRow->addWidget(unit, 0, Qt::AlignBottom);
    figures->addLayout(numberRow);
    // Created empty; showFigures writes its text.
    transcriptions_ = label(QString(), TextStyle::callout, QFont::Normal, SystemColor::secondaryLabel);
    transcriptions_->setObjectName(QStringLiteral("headlineTranscriptions"));
    transcriptions_->setWrapping();
    figures->addWidget(transcriptions_);
    stack->addLayout(figures);
    // Built with the current comparison; showFigures sets it again on every refresh.
    badge_ = new WeekComparisonBadge(WordUsagePresentation::comparison(summary));
    stack->addWidget(badge_);
    // Keeps the headline's content at the top when the chart beside it is taller.
    stack->addStretch(1);
    return headline_;
}

QWidget* DashboardView::makeMetrics(std::size_t count) {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("metrics"));
    auto* stack = new QVBoxLayout(list);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    for (std::size_t index = 0; index < count; ++index) {
        // The list opens with a rule and has none after its last row.
        stack->addWidget(new RowDivider);
        auto* row = new QWidget;
        // Names run metric.0, metric.1 and so on, in the same order as the figures.
        row->setObjectName(QStringLiteral("metric.%1").arg(index));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 13, 0, 13);
        line->setSpacing(16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // The title, detail and value are left empty here and filled in by showFigures.
        auto* title = label(QString(), TextStyle::callout, QFont::Medium, SystemColor::label);
        texts->addWidget(title);
        auto* detail = label(QString(), TextStyle::caption, QFont::Normal, SystemColor::secondaryLabel);
        detail->setWrapping();
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        line->addSpacing(8);
        auto* value = new ShrinkingLabel(QString(), TextStyle::title3, QFont::DemiBold, metricMinimumScale);
        value->setObjectName(QStringLiteral("metricValue"));
        // Top alignment keeps the value level with the title when the detail wraps onto more
        // lines.
        line->addWidget(value, 0, Qt::AlignTop);
        stack->addWidget(row);
        metrics_.push_back(MetricRow{row, title, detail, value});
    }
    return list;
}

QWidget* DashboardView::makeCoverageNote(WordUsageCoverage coverage) {
    // Only called for incomplete coverage; any coverage other than beginsWithRetainedHistory gets
    // the second text.
    const QString text =
        coverage == WordUsageCoverage::beginsWithRetainedHistory
            ? QStringLiteral("Vellora began counting words after this computer had already been dictating, so these "
                             "totals start with the history it still had at the time.")
            : QStringLiteral("Vellora could not read its saved word totals this time, so these figures cover only the "
                             "dictation still in History. The saved file has been left exactly as it was found.");
    auto* note = new QWidget;
    note->setObjectName(QStringLiteral("coverageNote"));
    // The note is announced as one element with its full text, not as an icon and a label.
    AccessibleElement::combine(*note, text);
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Top alignment keeps the small icon beside the first line of a note that wraps.
    row->addWidget(new SymbolView("info.circle", 10, ThemedLabel::systemInk(SystemColor::secondaryLabel)), 0, Qt::AlignTop);
    auto* body = label(text, TextStyle::caption, QFont::Normal, SystemColor::secondaryLabel);
    body->setWrapping();
    row->addWidget(body, 1);
    return note;
}

}  // namespace quenly
