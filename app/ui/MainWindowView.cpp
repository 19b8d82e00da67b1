/*
 * Builds the main window: a splitter holding the sidebar and a detail pane that shows one page at
 * a time, painted over the atmosphere backdrop. Subscriptions to the section selection, the column
 * visibility, the palette and the translucency drive showPage, showSidebar, applyTheme and
 * repaints. The first two of these send their current value, so the window starts with a page and
 * the right sidebar state. Sidebar width changes pass through sidebarWidth_, whose step callback
 * calls setSidebarWidth, and a user drag of the splitter is written back to the visibility model.
 * During a translucency drag, the foreground is held as a snapshot until the slider is released.
 */
#include "app/ui/MainWindowView.hpp"

#include "app/DictationReadinessModel.hpp"
#include "app/SettingsStore.hpp"
#include "app/SidebarVisibilityModel.hpp"
#include "app/DictationControl.hpp"
#include "app/NotesDayDraftEditor.hpp"
#include "app/ui/DashboardView.hpp"
#include "app/ui/ForegroundSnapshot.hpp"
#include "app/ui/HistoryView.hpp"
#include "app/ui/MainWindowAtmosphere.hpp"
#include "app/ui/NotesView.hpp"
#include "app/ui/SectionAnimation.hpp"
#include "app/ui/SettingsView.hpp"
#include "app/ui/SidebarNavigation.hpp"
#include "app/ui/SoundsView.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "platform/ui/Appearance.hpp"

#include <QAbstractSlider>
#include <QDesktopServices>
#include <QEvent>
#include <QPainter>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

namespace quenly {

namespace {

// A section whose page comes with a later piece of work: its name, centred.
QWidget* placeholderPage(MainWindowSection section) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* title = new ThemedLabel(qtText(sectionTitle(section)), TextStyle::title, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    return page;
}

// The object name is the section title in lower case followed by "Page"; a title of History gives
// historyPage.
QString pageName(MainWindowSection section) { return qtText(sectionTitle(section)).toLower() + QStringLiteral("Page"); }

}  // namespace

MainWindowView::MainWindowView(const MainWindowContent& content, MainWindowPorts ports, bool behindIsTransparent)
    : content_(content),
      ports_(ports),
      behindIsTransparent_(behindIsTransparent),
      splitter_(new QSplitter(Qt::Horizontal)),
      sidebar_(new SidebarNavigation(content.selection)),
      detail_(new QWidget),
      sidebarWidth_(AppTheme::Motion::section, sidebarIdealWidth, [this] { setSidebarWidth(qRound(sidebarWidth_.value())); }) {
    setMinimumSize(minimumWidth, minimumHeight);
    // Collapsible children let the sidebar be dragged down to zero width, which isSidebarShown
    // reads as hidden. The detail pane is excluded so that it never collapses.
    splitter_->setChildrenCollapsible(true);
    splitter_->setHandleWidth(1);
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setCollapsible(1, false);
    splitter_->setSizes({sidebarIdealWidth, 10000});
    // The layout attaches itself to detail_ in its constructor, and showPage reaches it later
    // through detail_->layout().
    new QVBoxLayout(detail_);
    detail_->layout()->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);

    SidebarVisibilityModel& sidebar = content.sidebar;
    // sidebar is captured by reference, so content.sidebar must outlive the view. A drag is
    // written back only when its shown state differs from the model, not on every move of the
    // handle.
    connect(splitter_, &QSplitter::splitterMoved, this, [this, &sidebar] {
        const bool shown = isSidebarShown();
        if (shown != sidebar.isSidebarVisible()) {
            sidebar.setColumnVisibility(shown ? ColumnVisibility::all : ColumnVisibility::detailOnly);
        }
    });
    // sendCurrentValue delivers the current section immediately, so the first page is built during
    // construction.
    selectionObservation_ = content.selection.subscribeSection(
        [this](const MainWindowSection& section) { showPage(section); }, {.sendCurrentValue = true});
    // Any visibility other than detailOnly shows the sidebar.
    sidebarObservation_ = sidebar.subscribeColumnVisibility(
        [this](const ColumnVisibility& visibility) { showSidebar(visibility != ColumnVisibility::detailOnly); },
        {.sendCurrentValue = true});
    // Observers hear of a new palette before the store returns it.
    paletteObservation_ = content.settings.subscribeWaveformPalette(
        [this](const WaveformPalette& palette) { applyTheme(palette); }, {.removeDuplicates = true});
    // While the setting is being adjusted, the foreground is held so that each change repaints
    // only the backdrop.
    translucencyObservation_ = content.settings.subscribeMainWindowTranslucency([this](const double& translucency) {
        translucency_ = translucency;
        if (content_.settings.isAdjustingMainWindowTranslucency()) holdForeground();
        update();
    });
    // These two subscriptions do not send a current value, so the translucency and the palette are
    // read here once.
    translucency_ = content.settings.mainWindowTranslucency();
    applyTheme(content.settings.waveformPalette());
}

// value(0) gives 0 when the splitter reports no sizes, and that also counts as hidden.
bool MainWindowView::isSidebarShown() const { return splitter_->sizes().value(0) > 0; }

// The new page is built before the old one goes. deleteLater defers the old page's deletion until
// control returns to the event loop, so code still running in its handlers finds it intact.
void MainWindowView::showPage(MainWindowSection section) {
    QWidget* next = makePage(section);
    next->setObjectName(pageName(section));
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = next;
    detail_->layout()->addWidget(page_);
}

// Each call builds a fresh page, so returning to a section starts that page anew.
QWidget* MainWindowView::makePage(MainWindowSection section) {
    switch (section) {
        case MainWindowSection::history:
            return new HistoryView(content_.dictation.coordinator(), content_.history, content_.settings, ports_);
        case MainWindowSection::dashboard:
            return new DashboardView(content_.wordUsage);
        case MainWindowSection::settings:
            return new SettingsView({content_.dictation.coordinator(), content_.readiness, content_.settings,
                                     content_.updates, content_.loginItem, content_.audioDevices, ports_.speechEngine,
                                     ports_.trayIsAvailable},
                                    SettingsDisclosure{content_.readiness.settingsReadiness(), {}});
        case MainWindowSection::notes:
            // A shell built over another editor (tests of the shell alone) shows the placeholder.
            if (auto* editor = dynamic_cast<NotesDayDraftEditor*>(&content_.notesEditor)) {
                return new NotesView(content_.notes, editor->shared_from_this());
            }
            break;
        case MainWindowSection::sounds:
            // Without a frame clock, the sounds section drops to the placeholder below.
            if (ports_.frames) {
                return new SoundsView(content_.soundPlayer, content_.soundLibrary, content_.settings.defaults(),
                                      *ports_.frames, [](const std::string& address) {
                                          QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
                                      });
            }
            break;
    }
    return placeholderPage(section);
}

void MainWindowView::showSidebar(bool visible) {
    // The early return needs both the splitter and the animation target to match, so an animation
    // heading to the other state is still redirected.
    if (visible == isSidebarShown() && sidebarWidth_.target() == (visible ? sidebarIdealWidth : 0)) return;
    const int width = visible ? sidebarIdealWidth : 0;
    // The width animates only while section animation is active and the window is shown. Otherwise
    // finish ends any animation and the width is applied at once.
    if (SectionAnimation::isActive() && isVisible()) {
        sidebarWidth_.setTarget(width);
    } else {
        sidebarWidth_.setTarget(width);
        sidebarWidth_.finish();
        setSidebarWidth(width);
    }
}

void MainWindowView::setSidebarWidth(int width) {
    // Lowering the minimum lets the sidebar shrink below sidebarMinimumWidth on its way to 0; at
    // full width the normal minimum returns.
    sidebar_->setMinimumWidth(std::min(width, sidebarMinimumWidth));
    const int total = splitter_->width();
    // The detail gets the rest of the splitter's width, but never less than 1; a total of 900 and
    // a width of 220 give {220, 680}.
    splitter_->setSizes({width, std::max(total - width, 1)});
}

// A transparency drag changes the backdrop alone: the sidebar and page are laid over it from a
// snapshot until the drag ends, and only the dragged slider is drawn afresh.
void MainWindowView::holdForeground() {
    // An installed effect means the foreground is already held, so further translucency changes in
    // the same drag add nothing.
    if (splitter_->graphicsEffect()) return;
    QAbstractSlider* dragged = nullptr;
    // The slider currently held down is the one being dragged; if none is found, no release
    // connection is made.
    for (auto* slider : splitter_->findChildren<QAbstractSlider*>())
        if (slider->isSliderDown()) dragged = slider;
    if (dragged) {
        // UniqueConnection keeps repeated holds from connecting releaseForeground more than once.
        connect(dragged, &QAbstractSlider::sliderReleased, this, &MainWindowView::releaseForeground,
                Qt::UniqueConnection);
    }
    SettingsStore& settings = content_.settings;
    // The predicate lets the snapshot ask whether the adjustment is still going on. settings is
    // captured by reference, so it must outlive the effect.
    splitter_->setGraphicsEffect(new ForegroundSnapshot(
        *splitter_, dragged, [&settings] { return settings.isAdjustingMainWindowTranslucency(); }));
}

// Setting a null effect deletes the installed one, so the next drag builds a fresh snapshot.
void MainWindowView::releaseForeground() { splitter_->setGraphicsEffect(nullptr); }

bool MainWindowView::event(QEvent* event) {
    // A palette change can mean a switch between light and dark, so the theme is rebuilt with the
    // current waveform palette to pick up the new scheme.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
        applyTheme(theme_.palette);
    }
    return QWidget::event(event);
}

void MainWindowView::applyTheme(WaveformPalette waveform) {
    const MainWindowTheme theme{waveform,
                                platform::ui::Appearance::isDark() ? ColorScheme::dark : ColorScheme::light};
    theme_ = theme;
    QPalette colors = palette();
    // setPalette raises a PaletteChange that reaches event and calls applyTheme again. This
    // comparison stops that cycle once the highlight already matches.
    if (colors.color(QPalette::Highlight) != theme.baseColor()) {
        colors.setColor(QPalette::Highlight, theme.baseColor());
        setPalette(colors);
    }
    // ThemeEnvironment passes the theme down to child widgets; MainRowIconButton, for example,
    // reads its ink colour from it.
    ThemeEnvironment::set(this, theme);
}

void MainWindowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The backdrop is built anew from the stored theme and translucency on every paint.
    MainWindowAtmosphere{theme_, translucency_}.paint(painter, rect(), behindIsTransparent_);
}

}  // namespace quenly
