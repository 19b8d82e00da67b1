#pragma once

#include "app/BackgroundSounds.hpp"
#include "app/NowPlayingContent.hpp"
#include "app/ui/QueuedRefresh.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <functional>
#include <vector>

namespace quenly {

class BackgroundSoundPlayer;
class FrameClock;
class NowPlayingButton;
class SoundPackLibrary;
class SoundSpectrum;
class SoundVolumeSlider;
class SpectrumBars;
class SymbolView;
class TransportButton;

// The strip along the bottom of the Sounds page: what the player is set to play (brown noise
// when nothing is), play/stop and next-track buttons, the live spectrum, the output device
// while playing and the volume. Redraws whenever the player or the library publish.
class NowPlayingBar : public QWidget {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 16;

    // The widths that `compact` narrows: the now-playing button, the spectrum, the slider.
    struct Widths {
        int button;
        int spectrum;
        int slider;
    };
    static Widths widths(bool isCompact);

    NowPlayingBar(BackgroundSoundPlayer& player, SoundPackLibrary& library, SoundSpectrum& spectrum,
                  FrameClock& frames, std::function<void(const SoundSelection&)> reveal, QWidget* parent = nullptr);

    bool isCompact() const { return isCompact_; }
    void setCompact(bool isCompact);
    const NowPlayingContent& content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void applyWidths();

    BackgroundSoundPlayer& player_;
    SoundPackLibrary& library_;
    std::function<void(const SoundSelection&)> reveal_;
    NowPlayingContent content_;
    bool isCompact_ = false;
    NowPlayingButton* nowPlaying_;
    TransportButton* playButton_;
    TransportButton* nextButton_;
    SpectrumBars* spectrum_;
    SymbolView* outputDevice_;
    SoundVolumeSlider* volume_;
    QueuedRefresh redraws_;
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
