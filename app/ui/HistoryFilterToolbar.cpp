/*
 * Builds the History toolbar: a 32-point filter row (a hidden "View" caption, one segment per
 * density, a hairline separator and the search field) over a rule and a 26-point pager. The
 * density shown always comes from SettingsStore: clicks and arrow keys write the setting, and the
 * subscription redraws the selection. Typing reports each change through queryChanged, and the
 * pager's buttons ask goToPage for the page before or after the current one, which setPage
 * supplies. The event filter recolours the magnifier and draws an accent border while the field
 * has focus. The surface is painted from a cached image.
 */
#include "app/ui/HistoryFilterToolbar.hpp"

#include "app/SelectorRouting.hpp"
#include "app/SettingsStore.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemeInk.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace quenly {

namespace {

// The order matters: segments_ is filled in this order, so segment() takes index 0 as comfortable
// and 1 as compact, and arrow moves step through this sequence.
constexpr std::array densities{HistoryDisplayDensity::comfortable, HistoryDisplayDensity::compact};
constexpr int toolbarWidth = 640;

}  // namespace

HistoryFilterToolbar::HistoryFilterToolbar(SettingsStore& settings,
                                           std::function<void(const std::string&)> queryChanged,
                                           std::function<void(std::int64_t)> goToPage, QWidget* parent)
    : QWidget(parent), settings_(settings), queryChanged_(std::move(queryChanged)), goToPage_(std::move(goToPage)) {
    setMaximumWidth(toolbarWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeFilterRow());
    rule_ = new RowDivider;
    rule_->setObjectName(QStringLiteral("toolbarRule"));
    AccessibleElement::hide(*rule_);
    stack->addWidget(rule_);
    stack->addWidget(makePagination());
    // The rule and pager start hidden until a page is given.
    setPage(std::nullopt);
    // Because the current value is sent at once, each segment's selection and focus policy are set
    // before the toolbar first shows.
    densityObservation_ = settings_.subscribeHistoryDisplayDensity(
        [this](const HistoryDisplayDensity& density) { showDensity(density); }, {.sendCurrentValue = true});
}

QWidget* HistoryFilterToolbar::makeFilterRow() {
    auto* row = new QWidget;
    row->setFixedHeight(32);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    auto* view = new ThemedLabel(QStringLiteral("View"), TextStyle::caption, QFont::Medium,
                                 ThemedLabel::systemInk(SystemColor::secondaryLabel));
    view->setObjectName(QStringLiteral("viewCaption"));
    AccessibleElement::hide(*view);
    layout->addWidget(view);
    auto* segments = new QWidget;
    segments->setAccessibleName(QStringLiteral("Transcript density"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    // The segments' focus margins already hold them apart.
    segmentRow->setSpacing(0);
    for (const auto density : densities) {
        // A segment's arrow keys route back here, so stepping is decided from the toolbar's view
        // of both segments.
        auto* segment = new HistoryDensitySegment(density, [this](int offset) { move(offset); });
        connect(segment, &QAbstractButton::clicked, this, [this, density] { select(density); });
        segments_.push_back(segment);
        segmentRow->addWidget(segment);
    }
    layout->addWidget(segments);
    auto* separator = new QWidget;
    separator->setFixedSize(1, 16);
    separator->setObjectName(QStringLiteral("toolbarSeparator"));
    AccessibleElement::hide(*separator);
    separator->setAutoFillBackground(true);
    // The separator is filled with the theme's hairline colour through the window palette role,
    // and it follows theme changes.
    followThemeInk(*separator, QPalette::Window, [](const MainWindowTheme& theme) { return theme.hairline(); });
    layout->addWidget(separator);
    layout->addWidget(makeSearchField(), 1);
    return row;
}

QWidget* HistoryFilterToolbar::makeSearchField() {
    searchBox_ = new QWidget;
    searchBox_->setObjectName(QStringLiteral("searchField"));
    searchBox_->setMinimumHeight(24);
    // The box is watched for paints so the focus border can be drawn; the field is watched for
    // focus changes.
    searchBox_->installEventFilter(this);
    auto* layout = new QHBoxLayout(searchBox_);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(6);
    magnifier_ = new SymbolView("magnifyingglass", 11, ThemedLabel::systemInk(SystemColor::secondaryLabel));
    magnifier_->setObjectName(QStringLiteral("magnifier"));
    AccessibleElement::hide(*magnifier_);
    layout->addWidget(magnifier_);
    search_ = new QLineEdit;
    search_->setFrame(false);
    search_->setPlaceholderText(QStringLiteral("Search transcriptions"));
    search_->setAccessibleName(QStringLiteral("Search transcriptions"));
    search_->setFont(textFont(TextStyle::callout));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The field is transparent and frameless, so the box's own look and border show behind the
    // text.
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    search_->installEventFilter(this);
    // This runs for typed text and for text set by setQuery or cleared by the button; an empty
    // text hides the clear button and is still reported.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        showClearButton(!text.isEmpty());
        if (queryChanged_) queryChanged_(text.toStdString());
    });
    layout->addWidget(search_, 1);
    clear_ = new QToolButton;
    clear_->setObjectName(QStringLiteral("clearSearch"));
    clear_->setAutoRaise(true);
    clear_->setFixedSize(22, 22);
    clear_->setIconSize(QSize(11, 11));
    // The button takes no focus, so tabbing skips it and clicking it leaves focus in the field.
    clear_->setFocusPolicy(Qt::NoFocus);
    // Clearing emits textChanged, which hides the button again and reports an empty query.
    connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
    layout->addWidget(clear_);
    showClearButton(false);
    return searchBox_;
}

QWidget* HistoryFilterToolbar::makePagination() {
    pagination_ = new QWidget;
    pagination_->setObjectName(QStringLiteral("pagination"));
    pagination_->setAccessibleName(QStringLiteral("History pages"));
    pagination_->setFixedHeight(26);
    auto* layout = new QHBoxLayout(pagination_);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    const auto secondary = ThemedLabel::systemInk(SystemColor::secondaryLabel);
    rangeSummary_ = new ThemedLabel(QString(), TextStyle::caption, QFont::Normal, secondary);
    rangeSummary_->setObjectName(QStringLiteral("rangeSummary"));
    layout->addWidget(rangeSummary_);
    layout->addStretch(1);
    pageSummary_ = new ThemedLabel(QString(), TextStyle::caption, QFont::Normal, secondary);
    pageSummary_->setObjectName(QStringLiteral("pageSummary"));
    // The range summary's spoken form already says it.
    AccessibleElement::hide(*pageSummary_);
    // The page summary gets at least 92 points, aligned right against the step buttons.
    pageSummary_->setMinimumWidth(92);
    pageSummary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(pageSummary_);
    previous_ = new HistoryPageStepButton("chevron.left", QStringLiteral("Previous page"));
    previous_->setObjectName(QStringLiteral("previousPage"));
    next_ = new HistoryPageStepButton("chevron.right", QStringLiteral("Next page"));
    next_->setObjectName(QStringLiteral("nextPage"));
    // A click does nothing while there is no page or no callback; otherwise it requests the
    // neighbouring number, e.g. from page 3, previous asks for 2 and next asks for 4.
    connect(previous_, &QAbstractButton::clicked, this, [this] {
        if (page_ && goToPage_) goToPage_(page_->number - 1);
    });
    connect(next_, &QAbstractButton::clicked, this, [this] {
        if (page_ && goToPage_) goToPage_(page_->number + 1);
    });
    layout->addWidget(previous_);
    layout->addWidget(next_);
    return pagination_;
}

void HistoryFilterToolbar::setPage(const std::optional<HistoryPage>& page) {
    page_ = page;
    // The rule and pager are shown exactly when a page is present.
    rule_->setVisible(page.has_value());
    pagination_->setVisible(page.has_value());
    if (!page) return;
    rangeSummary_->setText(qtText(page->rangeSummary()));
    rangeSummary_->setAccessibleName(qtText(page->spokenRangeSummary()));
    const QString pageSummary = qtText(page->pageSummary());
    pageSummary_->setText(pageSummary);
    // Both step buttons carry the page summary as their accessible description.
    previous_->setValue(pageSummary);
    next_->setValue(pageSummary);
    // For example, page 1 of 4 disables only previous, page 4 of 4 disables only next, and 1 of 1
    // disables both.
    previous_->setEnabled(page->number > 1);
    next_->setEnabled(page->number < page->count);
}

void HistoryFilterToolbar::setQuery(const std::string& query) {
    const QString text = qtText(query);
    // A matching text is left alone, so the field and its cursor stay untouched when the query
    // already came from typing here.
    if (search_->text() != text) search_->setText(text);
}

HistoryDensitySegment& HistoryFilterToolbar::segment(HistoryDisplayDensity density) {
    return *segments_[density == HistoryDisplayDensity::compact ? 1 : 0];
}

void HistoryFilterToolbar::select(HistoryDisplayDensity density) {
    // Writing only a changed value avoids a redundant notification; the subscription then calls
    // showDensity. The focus moves even when the value is unchanged.
    if (settings_.historyDisplayDensity() != density) settings_.setHistoryDisplayDensity(density);
    segment(density).setFocus(Qt::OtherFocusReason);
}

void HistoryFilterToolbar::move(int offset) {
    std::optional<HistoryDisplayDensity> focused;
    for (auto* segment : segments_)
        if (segment->hasFocus()) focused = segment->density();
    // A focused segment wins over the stored setting. For example, with comfortable focused, an
    // offset of +1 selects compact, and any step that gives no destination changes nothing.
    const auto from = focused.value_or(settings_.historyDisplayDensity());
    if (const auto to = SelectorRouting::destination(from, offset, densities)) select(*to);
}

void HistoryFilterToolbar::showDensity(HistoryDisplayDensity density) {
    for (auto* segment : segments_) {
        const bool selected = segment->density() == density;
        segment->setSelected(selected);
        // Only the selected segment takes the keyboard focus.
        segment->setFocusPolicy(selected ? Qt::StrongFocus : Qt::NoFocus);
    }
}

void HistoryFilterToolbar::showClearButton(bool shown) {
    // Kept in its place while hidden, so the field does not change width.
    clear_->setEnabled(shown);
    // A hidden button is disabled, lets clicks fall through, has no name, is hidden from
    // accessibility and has no icon.
    clear_->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    clear_->setAccessibleName(shown ? QStringLiteral("Clear search") : QString());
    AccessibleElement::setHidden(*clear_, !shown);
    // The icon is tinted with the theme's secondary label colour at the time of the call.
    clear_->setIcon(shown ? platform::ui::SymbolImage::icon("xmark.circle.fill", ThemeEnvironment::of(this).secondaryLabelColor())
                          : QIcon());
}

bool HistoryFilterToolbar::eventFilter(QObject* watched, QEvent* event) {
    // On focus in the magnifier turns to the base colour, on focus out back to secondary; the box
    // is repainted so the border appears or disappears.
    if (watched == search_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool focused = event->type() == QEvent::FocusIn;
        magnifier_->setInk(focused ? ThemedLabel::Ink([](const MainWindowTheme& theme) { return theme.baseColor(); })
                                   : ThemedLabel::systemInk(SystemColor::secondaryLabel));
        searchBox_->update();
    }
    // While the field has focus, each paint of the box draws a 6-radius accent inner border over
    // its whole rect.
    if (watched == searchBox_ && event->type() == QEvent::Paint && search_->hasFocus()) {
        QPainter painter(searchBox_);
        paintInnerBorder(painter, searchBox_->rect(), 6, ThemeEnvironment::of(searchBox_).accentHairline());
    }
    // The base result is returned, so every watched event still reaches its widget.
    return QWidget::eventFilter(watched, event);
}

// The list scrolls beneath the toolbar, so it is painted on every step: its rounded surface is
// copied from an image drawn once per size and theme.
void HistoryFilterToolbar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    // The look holds size, pixel ratio and theme, so the cached image is redrawn only when one of
    // them changes.
    const MenuBarSurfaceImage::Look look{size(), devicePixelRatioF(), theme, QRect()};
    surface_.paint(painter, QPoint(0, 0), look, event->rect(), [&](QPainter& surface) {
        // The surface and its border both use an 8-point corner radius over the toolbar's full
        // rect.
        paintMainSurface(surface, rect(), theme, 8);
        paintMainSurfaceBorder(surface, rect(), theme, 8);
    });
}

}  // namespace quenly
