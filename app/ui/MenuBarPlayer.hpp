#pragma once

#include "app/BackgroundSounds.hpp"
#include "app/SoundPlaylist.hpp"
#include "app/ui/MenuBarSurfaceImage.hpp"
#include "app/ui/QueuedRefresh.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLayout;
class QVBoxLayout;

namespace quenly {

class BackgroundSoundPlayer;
class FrameClock;
class MenuBarCoverButton;
class SoundPackLibrary;
class SoundVolumeSlider;
class SpectrumBars;
class TransportButton;

// The status panel's background-sound player: a card with what the player is set to play,
// play/stop and next-track buttons, the live spectrum and the volume, over a strip of covers
// that each start their sound. It keeps nothing of its own: every redraw reads the player
// and the library. Main thread only.
class MenuBarPlayer : public QWidget {
public:
    static constexpr int cardCoverSide = 40;
    static constexpr int stripCoverSide = 34;
    static constexpr int spectrumHeight = 20;
    static constexpr double cardRadius = 12;

    MenuBarPlayer(BackgroundSoundPlayer& player, SoundPackLibrary& library, FrameClock& frames,
                  std::function<void()> openSounds, QWidget* parent = nullptr);

    const SoundPlaylist& playlist() const { return playlist_; }
    const std::string& detail() const { return detail_; }
    bool showsProblem() const;
    // The strip's covers in order; the "more" button is not among them.
    const std::vector<MenuBarCoverButton*>& covers() const { return covers_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Titles;

    QLayout* makeCard(FrameClock& frames);
    QWidget* makeStrip();
    void refresh();
    void showCovers(std::vector<SoundPlaylist> playable);

    BackgroundSoundPlayer& player_;
    SoundPackLibrary& library_;
    std::function<void()> openSounds_;
    SoundPlaylist playlist_;
    std::string detail_;
    std::vector<SoundPlaylist> playable_;
    QVBoxLayout* card_ = nullptr;
    MenuBarCoverButton* cover_ = nullptr;
    Titles* titles_ = nullptr;
    TransportButton* skipButton_ = nullptr;
    TransportButton* playButton_ = nullptr;
    SpectrumBars* spectrum_ = nullptr;
    SoundVolumeSlider* volume_ = nullptr;
    // The slider's row, with the speakers drawn in its margins.
    QHBoxLayout* volumeRow_ = nullptr;
    QHBoxLayout* strip_ = nullptr;
    std::vector<MenuBarCoverButton*> covers_;
    MenuBarSurfaceImage cardSurface_;
    QueuedRefresh redraws_;
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
