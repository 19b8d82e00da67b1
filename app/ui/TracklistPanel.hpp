#pragma once

#include "app/SoundPlaylist.hpp"
#include "app/TracklistModel.hpp"
#include "app/ui/QueuedRefresh.hpp"
#include "app/ui/TracklistRow.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quenly {

class BackgroundSoundPlayer;
class FrameClock;
class LinearProgressBar;
class ProminentButton;
class SoundArtwork;
class SoundPackLibrary;
class ThemedLabel;

// The open playlist's panel: cover, title and summary with a close button, the tracks, the
// artists and licences, and one large button that downloads, plays or stops the playlist (a
// progress block while it downloads). As a side column the rows scroll between the header
// and the button; below the grid the panel is as tall as its rows.
class TracklistPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 16;

    TracklistPanel(SoundPlaylist playlist, BackgroundSoundPlayer& player, SoundPackLibrary& library, bool isColumn,
                   std::function<void()> close, TracklistRow::OpenURL openURL, FrameClock* frames = nullptr,
                   QWidget* parent = nullptr);

    const SoundPlaylist& playlist() const { return playlist_; }
    bool isColumn() const { return isColumn_; }
    void setPlaylist(SoundPlaylist playlist);

    std::vector<TracklistRow*> rows() const;
    const TracklistModel::PrimaryControl& primaryControl() const { return control_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<SoundPackLibrary::InstallState> install() const;
    TracklistModel::Playback playback() const;
    void refresh();
    void showRows(const std::vector<TracklistModel::Row>& rows);
    void showCredit(const TracklistModel::Credit& credit);
    void showControl(const TracklistModel::PrimaryControl& control);
    void runRow(const TracklistModel::RowAction& action);
    void runPrimary();

    SoundPlaylist playlist_;
    BackgroundSoundPlayer& player_;
    SoundPackLibrary& library_;
    bool isColumn_;
    TracklistRow::OpenURL openURL_;
    FrameClock* frames_;
    SoundArtwork* cover_;
    ThemedLabel* title_;
    ThemedLabel* summary_;
    QVBoxLayout* rowsLayout_;
    QWidget* credit_;
    ProminentButton* button_;
    QWidget* progress_;
    ThemedLabel* progressText_;
    LinearProgressBar* progressBar_;
    std::optional<std::vector<TracklistModel::Row>> shownRows_;
    std::optional<TracklistModel::Credit> shownCredit_;
    TracklistModel::PrimaryControl control_;
    QueuedRefresh redraws_;
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
