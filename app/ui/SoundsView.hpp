#pragma once

#include "app/SoundPlaylist.hpp"
#include "app/SoundsPageModel.hpp"
#include "app/SpringAnimation.hpp"
#include "app/ui/MainBoundedPage.hpp"
#include "app/ui/QueuedRefresh.hpp"
#include "app/ui/TracklistRow.hpp"
#include "platform/runtime/Subscription.hpp"
#include "platform/runtime/Task.hpp"

#include <QPoint>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace platform::foundation {
class UserDefaults;
}

namespace quenly {

class BackgroundSoundPlayer;
class CoverGridLayout;
class FrameClock;
class NowPlayingBar;
class PlaylistCard;
class SoundPackLibrary;
class TracklistPanel;

// The Sounds page: a cover per playable sound (the three noises, then the catalog's packs)
// with the catalog's state under the grid, the open playlist's track list beside the grid
// on a wide page or below it on a narrow one, and the now-playing bar at the bottom. The
// open playlist is remembered under "soundsOpenPlaylist". Opening and closing spring the side
// column in from the trailing edge and out again, at once while the desktop reduces motion.
class SoundsView : public MainBoundedPage {
    Q_OBJECT

public:
    SoundsView(BackgroundSoundPlayer& player, SoundPackLibrary& library,
               std::shared_ptr<platform::foundation::UserDefaults> defaults, FrameClock& frames,
               TracklistRow::OpenURL openURL, QWidget* parent = nullptr);
    ~SoundsView() override;

    const std::vector<SoundPlaylist>& playlists() const { return playlists_; }
    const std::optional<SoundSelection>& openSelection() const { return openSelection_; }
    std::optional<SoundPlaylist> openPlaylist() const;
    void openPlaylist(const SoundSelection& selection);
    void closePlaylist();

    bool isWide() const;
    std::vector<PlaylistCard*> cards() const;
    TracklistPanel* panel() const { return panel_; }
    NowPlayingBar& nowPlayingBar() const { return *bar_; }
    // The side column's share of its room, 0 to 1, at the frame clock's present time.
    double sideColumnPresence() const { return sideColumnPresence_.value(); }
    // The card's context menu as it would open now; none for noise.
    QMenu* menuFor(const SoundSelection& selection);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SoundsPageModel::Playback playback() const;
    std::optional<SoundPackLibrary::InstallState> install(const SoundPlaylist& playlist) const;
    void refresh();
    void showCards();
    void showCatalogStatus();
    void placePanel();
    void removePanel();
    // Runs a change of the open playlist under the page's spring.
    void animated(const std::function<void()>& change);
    void showSideColumnPresence();
    void fitColumnPanel();
    void run(const SoundPlaylist& playlist, const SoundsPageModel::Action& action);

    BackgroundSoundPlayer& player_;
    SoundPackLibrary& library_;
    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    FrameClock& frames_;
    TracklistRow::OpenURL openURL_;
    std::vector<SoundPlaylist> playlists_;
    std::optional<SoundSelection> openSelection_;
    std::map<std::string, PlaylistCard*> cards_;
    std::vector<std::string> cardOrder_;
    QScrollArea* scroll_;
    QVBoxLayout* scrollColumn_;
    QWidget* grid_;
    CoverGridLayout* gridLayout_;
    QWidget* catalogStatus_;
    std::optional<SoundPackLibrary::CatalogState> shownCatalog_;
    QWidget* sideColumn_;
    TracklistPanel* panel_ = nullptr;
    // A closed side column's panel while it fades out, and where it started.
    TracklistPanel* leavingPanel_ = nullptr;
    QPoint leavingFrom_;
    bool animatesChange_ = false;
    SpringAnimation sideColumnPresence_;
    NowPlayingBar* bar_;
    QMenu* menu_ = nullptr;
    std::optional<platform::runtime::TaskHandle<>> refreshing_;
    QueuedRefresh redraws_;
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
