#pragma once

#include "app/ui/ThemedSlider.hpp"

namespace quenly {

class BackgroundSoundPlayer;

// The background sounds' volume: a horizontal slider over the player's 0 ... 1
// in fine steps, setting the player as it moves.
class SoundVolumeSlider : public ThemedSlider {
    Q_OBJECT

public:
    SoundVolumeSlider(BackgroundSoundPlayer& player, const QString& accessibleName, QWidget* parent = nullptr);

    // Follows the player's volume without setting it back.
    void showVolume(double volume);

private:
    static constexpr int steps = 1000;
};

}  // namespace quenly
