/*
 * Shows the spectrum's levels as animated bars. Each set of levels from the subscription starts a
 * glide from the levels shown right now to the new ones. A frame-clock subscription repaints on
 * each frame until the glide ends. paintEvent interpolates the levels for the present moment,
 * builds one Look from the window theme, and draws every bar that SpectrumBarsGeometry lays out
 * through the shared stamp cache.
 */
#include "app/ui/SpectrumBars.hpp"

#include "app/FrameClock.hpp"
#include "app/SoundSpectrum.hpp"
#include "app/SpectrumBarsGeometry.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/ReduceMotion.hpp"

#include <QPainter>

#include <algorithm>

namespace quenly {

SpectrumBars::SpectrumBars(SoundSpectrum& spectrum, FrameClock& frames, QWidget* parent)
    : QWidget(parent), frames_(frames), from_(spectrum.bands()), to_(spectrum.bands()) {
    setAttribute(Qt::WA_TranslucentBackground);
    AccessibleElement::hide(*this);
    bands_ = spectrum.subscribeBands([this](const std::vector<float>& levels) { glideTo(levels); });
}

void SpectrumBars::setPlaying(bool isPlaying) {
    if (isPlaying == isPlaying_) return;
    isPlaying_ = isPlaying;
    update();
}

void SpectrumBars::glideTo(const std::vector<float>& levels) {
    // Hidden bars jump, so a hidden panel keeps no frame clock running while sound plays.
    const bool glides = isVisible() && !platform::ui::ReduceMotion::isOn() && levels.size() == to_.size();
    // Starting from the shown levels, not the last target, lets an interrupted glide carry on from
    // where the bars are, with no jump.
    from_ = glides ? shownLevels() : levels;
    to_ = levels;
    glideStart_ = frames_.now();
    // Any earlier glide is dropped, so at most one frame subscription runs at a time.
    glide_.cancel();
    if (glides) {
        glide_ = frames_.subscribe([this] {
            // The last frame still calls update, so the final levels are painted before the
            // subscription ends.
            if (glideProgress() >= 1) glide_.cancel();
            update();
        });
    }
    update();
}

double SpectrumBars::glideProgress() const {
    // For example, 0.04 s after the start gives 0.5.
    return std::clamp((frames_.now() - glideStart_) / glideSeconds, 0.0, 1.0);
}

std::vector<float> SpectrumBars::shownLevels() const {
    const auto progress = static_cast<float>(glideProgress());
    if (progress >= 1) return to_;
    std::vector<float> levels(to_.size());
    // This is a linear blend. Going from 0.2 to 0.6, progress 0.5 gives 0.4.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = from_[i] + progress * (to_[i] - from_[i]);
    return levels;
}

void SpectrumBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    QColor bottom = theme.secondColor();
    // The bottom keeps 55% of the theme colour's own alpha.
    bottom.setAlphaF(bottom.alphaF() * 0.55f);
    const std::vector<float> levels = shownLevels();
    const SpectrumBarStamps::Look look{.top = theme.baseColor(),
                                       .bottom = bottom,
                                       .opacity = SpectrumBarsGeometry::opacity(isPlaying_),
                                       .barWidth = SpectrumBarsGeometry::barWidth(width(), static_cast<int>(levels.size())),
                                       .pixelRatio = devicePixelRatioF()};
    for (const auto& bar : SpectrumBarsGeometry::bars(levels, isPlaying_, width(), height())) {
        stamps_.draw(painter, bar, look);
    }
}

}  // namespace quenly
