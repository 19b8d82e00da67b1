/*
 * Builds and keeps current the bottom strip of the Sounds page from the player and the sound
 * library. The constructor builds three groups (the now-playing button, the transport with its
 * spectrum, and the output device with the volume slider), sets their widths and subscribes to
 * every player and library publication. Each publication only asks redraws_ for a redraw, and
 * refresh then rereads all shown state from the player. setCompact switches between the two width
 * sets, and paintEvent draws the rounded surface behind everything.
 */
#include "app/ui/NowPlayingBar.hpp"

#include "app/BackgroundSoundPlayer.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/NowPlayingButton.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/SpectrumBars.hpp"
#include "app/ui/SoundVolumeSlider.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/TransportButton.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace quenly {
namespace {

constexpr int spectrumHeight = 26;
constexpr int symbolPixels = 10;

// A row with no margins of its own, so the outer row's margins and spacing alone set the gaps
// around each group.
QHBoxLayout* group(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// Compact narrows the button by 50, the spectrum by 80 and the slider by 30.
NowPlayingBar::Widths NowPlayingBar::widths(bool isCompact) {
    return isCompact ? Widths{170, 110, 70} : Widths{220, 190, 100};
}

NowPlayingBar::NowPlayingBar(BackgroundSoundPlayer& player, SoundPackLibrary& library, SoundSpectrum& spectrum,
                             FrameClock& frames, std::function<void(const SoundSelection&)> reveal, QWidget* parent)
    : QWidget(parent),
      player_(player),
      library_(library),
      reveal_(std::move(reveal)),
      content_(NowPlayingContent::of(player.selection(), player.isPlaying(), player.currentTrack(), library)),
      redraws_(this, [this] { refresh(); }) {
    // Leaves the pixels outside the rounded surface that paintEvent draws transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(16);

    nowPlaying_ = new NowPlayingButton(&frames);
    nowPlaying_->setObjectName("nowPlayingButton");
    connect(nowPlaying_, &QAbstractButton::clicked, this, [this] {
        // With no reveal callback a click does nothing; content_ is replaced on each refresh, so
        // this reveals whatever selection was last shown.
        if (reveal_) reveal_(content_.playlist.selection);
    });
    row->addWidget(nowPlaying_);
    row->addStretch(1);

    auto* transport = group(14);
    playButton_ = new TransportButton(TransportButton::Look::prominent, "play.fill");
    playButton_->setObjectName("playButton");
    connect(playButton_, &QAbstractButton::clicked, this, [this] { player_.togglePlayback(); });
    nextButton_ = new TransportButton(TransportButton::Look::plain, "forward.fill");
    nextButton_->setObjectName("nextButton");
    nextButton_->setToolTip(QStringLiteral("Next track"));
    nextButton_->setAccessibleName(QStringLiteral("Next track"));
    connect(nextButton_, &QAbstractButton::clicked, this, [this] { player_.skipToNextTrack(); });
    spectrum_ = new SpectrumBars(spectrum, frames);
    spectrum_->setObjectName("spectrum");
    transport->addWidget(playButton_);
    transport->addWidget(nextButton_);
    transport->addWidget(spectrum_);
    row->addLayout(transport);
    row->addStretch(1);

    auto* volume = group(7);
    outputDevice_ = new SymbolView("hifispeaker", symbolPixels, ThemedLabel::systemInk(SystemColor::secondaryLabel));
    outputDevice_->setAttribute(Qt::WA_TransparentForMouseEvents, false);  // it has a tooltip
    outputDevice_->setObjectName("outputDevice");
    auto* quiet = new SymbolView("speaker.fill", symbolPixels, ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    volume_ = new SoundVolumeSlider(player_, QStringLiteral("Volume"));
    volume_->setObjectName("volumeSlider");
    auto* loud = new SymbolView("speaker.wave.3.fill", symbolPixels, ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    volume->addWidget(outputDevice_);
    volume->addWidget(quiet);
    volume->addWidget(volume_);
    volume->addWidget(loud);
    row->addLayout(volume);

    // Must follow the creation of nowPlaying_, spectrum_ and volume_, which it resizes.
    applyWidths();
    // Takes any payload type so that one lambda fits every subscription; the value is ignored
    // because refresh reads everything again.
    const auto request = [this](const auto&) { redraws_.request(); };
    observations_.push_back(player_.subscribeSelection(request));
    observations_.push_back(player_.subscribeIsPlaying(request));
    observations_.push_back(player_.subscribeCurrentTrack(request));
    observations_.push_back(player_.subscribeProblem(request));
    observations_.push_back(player_.subscribeOutputDeviceName(request));
    observations_.push_back(player_.subscribeVolume(request));
    observations_.push_back(library_.subscribePacks(request));
    // Draws the current state at once instead of waiting for the first publication.
    refresh();
}

void NowPlayingBar::setCompact(bool isCompact) {
    // Skips re-applying widths that are already set.
    if (isCompact == isCompact_) return;
    isCompact_ = isCompact;
    applyWidths();
}

void NowPlayingBar::applyWidths() {
    const Widths sizes = widths(isCompact_);
    nowPlaying_->setFixedWidth(sizes.button);
    // Only the spectrum's width changes; its height stays 26 in both modes.
    spectrum_->setFixedSize(sizes.spectrum, spectrumHeight);
    volume_->setFixedWidth(sizes.slider);
}

void NowPlayingBar::refresh() {
    const bool isPlaying = player_.isPlaying();
    content_ = NowPlayingContent::of(player_.selection(), isPlaying, player_.currentTrack(), library_);
    nowPlaying_->setPlaylist(content_.playlist, isPlaying);
    nowPlaying_->setSecondLine(content_.detail, player_.problem());

    playButton_->showPlayState(isPlaying);
    nextButton_->setEnabled(player_.canSkip());
    spectrum_->setPlaying(isPlaying);

    const auto& device = player_.outputDeviceName();
    // The device shows only while playing and while its name is known; otherwise the tooltip and
    // accessible name are emptied along with hiding it. With device "Speakers" while playing, the
    // tooltip reads "Playing on Speakers".
    const bool showsDevice = device.has_value() && isPlaying;
    const QString playingOn = showsDevice ? QStringLiteral("Playing on ") + qtText(*device) : QString();
    outputDevice_->setToolTip(playingOn);
    outputDevice_->setAccessibleName(playingOn);
    outputDevice_->setVisible(showsDevice);

    volume_->showVolume(player_.volume());
}

void NowPlayingBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    // The surface is painted before its border so the border stays on top, and both use the same
    // corner radius so their edges match.
    paintMainSurface(painter, rect(), theme, cornerRadius);
    paintMainSurfaceBorder(painter, rect(), theme, cornerRadius);
}

}  // namespace quenly
