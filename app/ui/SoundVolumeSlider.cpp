/*
 * Maps the player's 0 to 1 volume onto slider steps 0 to 1000 in both directions; for example, 0.5
 * is step 500.
 */
#include "app/ui/SoundVolumeSlider.hpp"

#include "app/BackgroundSoundPlayer.hpp"

#include <QSignalBlocker>

#include <cmath>

namespace quenly {

SoundVolumeSlider::SoundVolumeSlider(BackgroundSoundPlayer& player, const QString& accessibleName, QWidget* parent)
    : ThemedSlider(parent) {
    setRange(0, steps);
    setAccessibleName(accessibleName);
    connect(this, &QSlider::valueChanged, this,
            [&player](int value) { player.setVolume(static_cast<double>(value) / steps); });
}

void SoundVolumeSlider::showVolume(double volume) {
    const int step = static_cast<int>(std::lround(volume * steps));
    if (step == value()) return;
    const QSignalBlocker quiet(this);
    setValue(step);
}

}  // namespace quenly
