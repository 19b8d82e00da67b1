/*
 * Builds the sounds page: a header, a scrolled grid of playlist cards with a catalog status line,
 * a tracklist panel for the open playlist, and the now-playing bar. Every subscribed player and
 * library change requests a redraw that runs refresh. refresh rebuilds the playlist list, then
 * updates the cards, the catalog line and the panel's place from it. On wide pages the panel lives
 * in a side column whose width and opacity follow a spring-driven presence from 0 to 1; on narrow
 * pages it sits under the grid.
 */
#include "app/ui/SoundsView.hpp"

#include "app/BackgroundSoundPlayer.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/ui/CoverGridLayout.hpp"
#include "app/ui/NowPlayingBar.hpp"
#include "app/ui/PageHeader.hpp"
#include "app/ui/PlaylistCard.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/SettingsButtons.hpp"
#include "app/ui/SmallSpinner.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/TracklistPanel.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/ReduceMotion.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quenly {
namespace {

constexpr int sideColumnWidth = 220;
constexpr int sideColumnTrailing = 18;
constexpr int sideColumnBottom = 14;
// How far a closing side column's panel travels toward the trailing edge as it fades.
constexpr int leavingTravel = 40;

// Returns a vertical layout with no margins, installed on the owner.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

ThemedLabel* captionLabel(const QString& text) {
    return new ThemedLabel(text, TextStyle::caption, QFont::Normal, ThemedLabel::systemInk(SystemColor::secondaryLabel));
}

// Opacity below 1 through an effect, which costs an offscreen pass: none once opaque.
void fade(QWidget& widget, double opacity) {
    if (opacity >= 1) {
        widget.setGraphicsEffect(nullptr);
        return;
    }
    // An existing opacity effect is reused, so each animation frame only changes its value;
    // negative opacities are held at 0.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(&widget);
        widget.setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

}  // namespace

// The presence starts at 0 on the frame clock with the page model's spring. Its test is true
// outside animated() or when reduced motion is on, and its callback lays out the side column
// again.
SoundsView::SoundsView(BackgroundSoundPlayer& player, SoundPackLibrary& library,
                       std::shared_ptr<platform::foundation::UserDefaults> defaults, FrameClock& frames,
                       TracklistRow::OpenURL openURL, QWidget* parent)
    : MainBoundedPage(new QWidget, parent),
      player_(player),
      library_(library),
      defaults_(std::move(defaults)),
      frames_(frames),
      openURL_(std::move(openURL)),
      sideColumnPresence_(
          frames, SoundsPageModel::spring, 0, [this] { return !animatesChange_ || platform::ui::ReduceMotion::isOn(); },
          [this] { showSideColumnPresence(); }),
      redraws_(this, [this] { refresh(); }) {
    auto* page = column(&content(), 0);
    auto* header = new PageHeader(QStringLiteral("Sounds"),
                                  QStringLiteral("Background sound that keeps playing while you dictate. Best with headphones."));
    header->setObjectName("pageHeader");
    auto* headerRoom = new QVBoxLayout;
    headerRoom->setContentsMargins(30, 30, 30, 18);
    headerRoom->addWidget(header);
    page->addLayout(headerRoom);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(4);
    scroll_ = new QScrollArea;
    scroll_->setObjectName("soundsScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the scrolled widget leave their backgrounds unfilled so the page behind
    // shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    auto* scrolled = new QWidget;
    scrolled->setAttribute(Qt::WA_TranslucentBackground);
    // In this column, index 0 is the playlist grid, followed by the stretch; an inline panel is
    // inserted at index 1.
    scrollColumn_ = column(scrolled, 22);
    auto* playlistGrid = new QWidget;
    playlistGrid->setObjectName("playlistGrid");
    auto* gridColumn = column(playlistGrid, 12);
    grid_ = new QWidget;
    grid_->setObjectName("coverGrid");
    gridLayout_ = new CoverGridLayout(PlaylistCard::itemWidth, 12, 14, grid_);
    gridColumn->addWidget(grid_);
    catalogStatus_ = new QWidget;
    catalogStatus_->setObjectName("catalogStatus");
    gridColumn->addWidget(catalogStatus_);
    scrollColumn_->addWidget(playlistGrid);
    scrollColumn_->addStretch(1);
    scroll_->setWidget(scrolled);
    scrolled->setAutoFillBackground(false);
    middle->addWidget(scroll_, 1);
    sideColumn_ = new QWidget;
    sideColumn_->setObjectName("sideColumn");
    // Its panel keeps its width while the column's room grows and shrinks, so it slides.
    sideColumn_->installEventFilter(this);
    // The column starts closed, 0 wide and hidden, until a presence above 0 opens it.
    sideColumn_->setFixedWidth(0);
    sideColumn_->hide();
    middle->addWidget(sideColumn_);
    page->addLayout(middle, 1);

    bar_ = new NowPlayingBar(player_, library_, player_.spectrum(), frames_,
                             [this](const SoundSelection& selection) { openPlaylist(selection); });
    bar_->setObjectName("nowPlayingBar");
    auto* barRoom = new QVBoxLayout;
    barRoom->setContentsMargins(18, 0, 18, 16);
    barRoom->addWidget(bar_);
    page->addLayout(barRoom);

    // Each subscription ignores its value and only asks for a redraw; refresh reads everything
    // afresh.
    const auto request = [this](const auto&) { redraws_.request(); };
    observations_.push_back(player_.subscribeSelection(request));
    observations_.push_back(player_.subscribeIsPlaying(request));
    observations_.push_back(library_.subscribePacks(request));
    observations_.push_back(library_.subscribeInstallStates(request));
    observations_.push_back(library_.subscribeCatalogState(request));
    // Draws the first state before any notification arrives.
    refresh();
}

SoundsView::~SoundsView() {
    // Cancels a catalog refresh still running, as hideEvent does.
    if (refreshing_) refreshing_->cancel();
}

std::optional<SoundPlaylist> SoundsView::openPlaylist() const {
    return SoundsPageModel::openPlaylist(playlists_, openSelection_);
}

void SoundsView::openPlaylist(const SoundSelection& selection) {
    animated([&] {
        openSelection_ = selection;
        refresh();
    });
    // The key is stored so showEvent reopens the same playlist; closePlaylist stores an empty key
    // instead.
    defaults_->setString(SoundsPageModel::storageKey, selection.storageKey());
}

void SoundsView::closePlaylist() {
    animated([&] {
        openSelection_.reset();
        refresh();
    });
    defaults_->setString(SoundsPageModel::storageKey, "");
}

void SoundsView::animated(const std::function<void()>& change) {
    // The flag is true only while the change runs, so only changes made inside it animate the
    // cards, the column and a leaving panel.
    animatesChange_ = true;
    change();
    animatesChange_ = false;
}

bool SoundsView::isWide() const { return SoundsPageModel::isWide(width()); }

std::vector<PlaylistCard*> SoundsView::cards() const {
    std::vector<PlaylistCard*> result;
    // Every key in cardOrder_ has a card, since showCards drops only cards whose keys have left
    // the order.
    for (const auto& key : cardOrder_) result.push_back(cards_.at(key));
    return result;
}

SoundsPageModel::Playback SoundsView::playback() const { return {player_.selection(), player_.isPlaying()}; }

std::optional<SoundPackLibrary::InstallState> SoundsView::install(const SoundPlaylist& playlist) const {
    // A playlist without a pack has no install state.
    if (!playlist.pack) return std::nullopt;
    return library_.state(*playlist.pack);
}

void SoundsView::showEvent(QShowEvent* event) {
    // A playlist left open reopens; after the user closed it, whatever plays.
    const std::string stored = defaults_->string(SoundsPageModel::storageKey).value_or("");
    openSelection_ = SoundsPageModel::restoredSelection(stored, playback());
    if (library_.catalogState().kind != SoundPackLibrary::CatalogState::Kind::loaded) {
        // The handle is kept so that hiding the page can cancel the load; a loaded catalog is not
        // fetched again.
        refreshing_ = library_.refreshCatalog();
    }
    refresh();
    MainBoundedPage::showEvent(event);
}

void SoundsView::hideEvent(QHideEvent* event) {
    // The handle is dropped after cancelling, so a later show starts a fresh load.
    if (refreshing_) refreshing_->cancel();
    refreshing_.reset();
    MainBoundedPage::hideEvent(event);
}

void SoundsView::resizeEvent(QResizeEvent* event) {
    MainBoundedPage::resizeEvent(event);
    // Only the panel's place and the bar's width depend on the page's width.
    placePanel();
    bar_->setCompact(SoundsPageModel::isCompact(width()));
}

bool SoundsView::eventFilter(QObject* watched, QEvent* event) {
    // The side column's width changes on each animation frame; refitting keeps the panel at its
    // full width inside it.
    if (watched == sideColumn_ && event->type() == QEvent::Resize) fitColumnPanel();
    return MainBoundedPage::eventFilter(watched, event);
}

void SoundsView::refresh() {
    // Playlists come first because the cards, the panel and the menus all look playlists up in
    // this list.
    playlists_ = SoundsPageModel::playlists(library_.packs());
    showCards();
    showCatalogStatus();
    placePanel();
    bar_->setCompact(SoundsPageModel::isCompact(width()));
}

void SoundsView::showCards() {
    std::vector<std::string> order;
    for (const SoundPlaylist& playlist : playlists_) {
        const std::string key = playlist.selection.storageKey();
        order.push_back(key);
        const auto state = SoundsPageModel::cardState(playlist, install(playlist), playback());
        const bool isOpen = openSelection_ == playlist.selection;
        if (const auto found = cards_.find(key); found != cards_.end()) {
            found->second->setPlaylist(playlist);
            found->second->setState(state);
            // Existing cards are updated in place, and their open state animates only inside
            // animated().
            found->second->setOpen(isOpen, animatesChange_);
            continue;
        }
        const SoundSelection selection = playlist.selection;
        // The primary action looks the playlist up again when clicked, so it acts on current data
        // rather than the playlist captured here.
        auto* card = new PlaylistCard(
            playlist, state, isOpen, [this, selection] { openPlaylist(selection); },
            [this, selection] {
                if (const auto shown = SoundsPageModel::openPlaylist(playlists_, selection)) {
                    run(*shown, SoundsPageModel::primaryAction(*shown, install(*shown), playback()));
                }
            },
            &frames_, grid_);
        card->setObjectName(qtText("card." + key));
        card->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(card, &QWidget::customContextMenuRequested, this, [this, card, selection](const QPoint& at) {
            // menuFor returns nothing when the lookup or the model's menu entry is empty, and then
            // no menu opens.
            if (QMenu* menu = menuFor(selection)) menu->popup(card->mapToGlobal(at));
        });
        cards_.emplace(key, card);
    }
    // An unchanged order leaves the layout alone. Going from a, b to b, c instead empties the
    // layout, drops a's card, and adds b and c back in order; c's card was made above.
    if (order == cardOrder_) return;
    while (gridLayout_->count() > 0) delete gridLayout_->takeAt(0);
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(order.begin(), order.end(), it->first) == order.end()) {
            // deleteLater lets any event still in progress on the dropped card finish first.
            it->second->deleteLater();
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& key : order) gridLayout_->addWidget(cards_.at(key));
    cardOrder_ = order;
}

void SoundsView::showCatalogStatus() {
    const SoundPackLibrary::CatalogState& state = library_.catalogState();
    // An unchanged state keeps its widgets, so a spinner already turning is not rebuilt.
    if (shownCatalog_ == state) return;
    shownCatalog_ = state;
    // The layout is deleted first so a new one can be installed. Each old child is hidden at once
    // and deleted later.
    delete catalogStatus_->layout();
    for (QWidget* child : catalogStatus_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    const auto line = SoundsPageModel::catalogLine(state);
    catalogStatus_->setVisible(line.has_value());
    if (!line) return;
    auto* row = new QHBoxLayout(catalogStatus_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* text = captionLabel(qtText(*line));
    text->setObjectName("catalogLine");
    if (state.kind == SoundPackLibrary::CatalogState::Kind::loading) {
        row->setSpacing(8);
        // Loading shows a spinner beside the line; any other state with a line gets wrapping text
        // and a Try Again button.
        row->addWidget(new SmallSpinner);
        row->addWidget(text);
    } else {
        row->setSpacing(10);
        text->setWrapping();
        row->addWidget(text, 1);
        QPushButton* retry = borderedButton(QStringLiteral("Try Again"), TextStyle::caption);
        retry->setObjectName("tryAgain");
        connect(retry, &QPushButton::clicked, this, [this] { library_.refreshCatalog(); });
        row->addWidget(retry);
    }
    row->addStretch(1);
}

void SoundsView::placePanel() {
    const auto shown = openPlaylist();
    const bool wide = isWide();
    // Closing the playlist, or crossing the wide threshold with a panel open, removes the panel;
    // after a crossing, a panel of the other kind is made below.
    if (panel_ && (!shown || panel_->isColumn() != wide)) removePanel();
    if (shown && panel_) {
        panel_->setPlaylist(*shown);
    } else if (shown) {
        panel_ = new TracklistPanel(*shown, player_, library_, wide, [this] { closePlaylist(); }, openURL_, &frames_);
        panel_->setObjectName("tracklistPanel");
        if (wide) {
            // A column panel still fading out is dropped at once, so only the new panel shows.
            if (leavingPanel_) {
                leavingPanel_->hide();
                leavingPanel_->deleteLater();
                leavingPanel_ = nullptr;
            }
            panel_->setParent(sideColumn_);
            fitColumnPanel();
            panel_->show();
        } else {
            // Below the grid, before the stretch.
            scrollColumn_->insertWidget(1, panel_);
        }
    }
    // The column opens only for an open playlist on a wide page; showing the presence now puts its
    // current value on screen without waiting for a frame.
    sideColumnPresence_.setTarget(shown && wide ? 1 : 0);
    showSideColumnPresence();
}

void SoundsView::removePanel() {
    TracklistPanel* panel = std::exchange(panel_, nullptr);
    // A panel fades out only when it sits in the column, the change runs inside animated(), and
    // motion is allowed.
    const bool fadesOut = panel->isColumn() && animatesChange_ && !platform::ui::ReduceMotion::isOn();
    if (!fadesOut) {
        // Its own close button may be what asked.
        panel->hide();
        panel->deleteLater();
        return;
    }
    // Only one panel leaves at a time; an earlier one is deleted.
    if (leavingPanel_) leavingPanel_->deleteLater();
    leavingPanel_ = panel;
    leavingPanel_->setObjectName("leavingTracklistPanel");
    // Moved onto the page at the same place and raised, the panel stays visible while the column
    // shrinks beneath it, as showSideColumnPresence slides and fades it.
    leavingFrom_ = panel->mapTo(&content(), QPoint(0, 0));
    const QSize size = panel->size();
    panel->setParent(&content());
    panel->setGeometry(QRect(leavingFrom_, size));
    panel->show();
    panel->raise();
}

void SoundsView::showSideColumnPresence() {
    // Clamping keeps any presence outside 0...1 from giving negative widths or opacities above 1.
    const double presence = std::clamp(sideColumnPresence_.value(), 0.0, 1.0);
    const double closed = SoundsPageModel::trailingPadding(false, false);
    const double open = SoundsPageModel::trailingPadding(true, true);
    scrollColumn_->parentWidget()->layout()->setContentsMargins(
        30, 0, static_cast<int>(std::lround(closed + (open - closed) * presence)), 18);
    // At presence 0.5 the column is 119 wide, and a leaving panel sits 20 to the right of its
    // start at half opacity.
    sideColumn_->setFixedWidth(static_cast<int>(std::lround(presence * (sideColumnWidth + sideColumnTrailing))));
    sideColumn_->setVisible(presence > 0);
    if (panel_ && panel_->isColumn()) fade(*panel_, presence);
    if (!leavingPanel_) return;
    // At 0 the leaving panel has finished its exit and is deleted.
    if (presence <= 0) {
        leavingPanel_->hide();
        leavingPanel_->deleteLater();
        leavingPanel_ = nullptr;
        return;
    }
    leavingPanel_->move(leavingFrom_ + QPoint(static_cast<int>(std::lround(leavingTravel * (1 - presence))), 0));
    fade(*leavingPanel_, presence);
}

void SoundsView::fitColumnPanel() {
    if (!panel_ || !panel_->isColumn()) return;
    // The panel stays 220 wide whatever the column's width, and 14 short of the column's height,
    // never below 0.
    panel_->setGeometry(0, 0, sideColumnWidth, std::max(0, sideColumn_->height() - sideColumnBottom));
}

QMenu* SoundsView::menuFor(const SoundSelection& selection) {
    // Only one menu exists at a time; the previous one is deleted before the next is built.
    delete menu_;
    menu_ = nullptr;
    const auto playlist = SoundsPageModel::openPlaylist(playlists_, selection);
    if (!playlist) return nullptr;
    const auto entry = SoundsPageModel::menu(*playlist, install(*playlist), playback());
    if (!entry) return nullptr;
    menu_ = new QMenu(this);
    QAction* action = menu_->addAction(qtText(entry->title));
    // The action keeps its own copy of the playlist and the step, so it still runs after the list
    // is refreshed.
    connect(action, &QAction::triggered, this, [this, shown = *playlist, step = entry->action] { run(shown, step); });
    return menu_;
}

void SoundsView::run(const SoundPlaylist& playlist, const SoundsPageModel::Action& action) {
    // Stopping comes before playing, pack steps need a pack, and opening the playlist comes last,
    // animated.
    if (action.stopPlayer) player_.stop();
    if (action.play) player_.play(playlist.selection);
    if (playlist.pack) {
        if (action.download) library_.download(*playlist.pack);
        if (action.cancelDownload) library_.cancelDownload(*playlist.pack);
        if (action.remove) library_.remove(*playlist.pack);
    }
    if (action.openPlaylist) openPlaylist(playlist.selection);
}

}  // namespace quenly
