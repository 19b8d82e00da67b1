#pragma once

#include "app/SoundArtworkPalette.hpp"

#include <QAbstractButton>
#include <QImage>

#include <string>

namespace quenly {

class FrameClock;
class SoundArtwork;

// A plain button that is a playlist's square cover, with a ring in the palette colour that
// marks the sound playing now.
class MenuBarCoverButton : public QAbstractButton {
public:
    static constexpr double ringWidth = 2;

    // Without a frame clock the cover's symbol never pulses.
    MenuBarCoverButton(int side, FrameClock* frames = nullptr, QWidget* parent = nullptr);

    void setCover(SoundArtworkPalette palette, const std::string& symbol, bool isPlaying);
    void setRingVisible(bool visible);
    bool isRingVisible() const;
    const SoundArtwork& artwork() const { return *artwork_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SoundArtwork* artwork_;
    // The artwork as drawn, for a cover that never pulses; empty until painted.
    QImage still_;
    QWidget* ring_;
};

}  // namespace quenly
