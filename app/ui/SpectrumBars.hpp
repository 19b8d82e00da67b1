#pragma once

#include "app/ui/SpectrumBarStamps.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <vector>

namespace quenly {

class FrameClock;
class SoundSpectrum;

// The spectrum's levels as thin capsules filling the widget, in the window theme's palette:
// live while playing, flat and dimmed otherwise. New levels glide there over 0.08 s on the
// frame clock, or jump at once when the desktop asks for reduced motion. Hidden from
// accessibility.
class SpectrumBars : public QWidget {
    Q_OBJECT

public:
    static constexpr double glideSeconds = 0.08;

    SpectrumBars(SoundSpectrum& spectrum, FrameClock& frames, QWidget* parent = nullptr);

    void setPlaying(bool isPlaying);
    bool isPlaying() const { return isPlaying_; }
    // The levels as drawn at this moment of the frame clock.
    std::vector<float> shownLevels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void glideTo(const std::vector<float>& levels);
    double glideProgress() const;

    FrameClock& frames_;
    bool isPlaying_ = false;
    std::vector<float> from_;
    std::vector<float> to_;
    double glideStart_ = 0;
    SpectrumBarStamps stamps_;
    platform::runtime::Subscription glide_;
    platform::runtime::Subscription bands_;
};

}  // namespace quenly
