#pragma once

#include "app/SoundArtworkPalette.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <string>

namespace quenly {

class FrameClock;

// A playlist's square cover: the palette's gradient under a soft highlight, the symbol in
// the middle, corners of radius 10 and a faint white border. It takes the size it is given;
// the symbol and highlight scale with the shorter side. Decorative: hidden from accessibility.
class SoundArtwork : public QWidget {
    Q_OBJECT

public:
    using Palette = SoundArtworkPalette;

    static constexpr double cornerRadius = 10;
    static constexpr double mutedSaturation = 0.35;

    // Without a frame clock the symbol never pulses.
    SoundArtwork(Palette palette, std::string symbol, FrameClock* frames = nullptr, QWidget* parent = nullptr);

    void setCover(Palette palette, std::string symbol);
    const Palette& palette() const { return palette_; }
    bool isPlaying() const { return isPlaying_; }

    // While playing and on screen, the symbol pulses on the frame clock unless the
    // desktop asks for reduced motion; a hidden cover keeps no frame clock running.
    void setPlaying(bool isPlaying);

    // 1 draws the palette as it is; 0.35 mutes it for a pack that needs a download.
    void setSaturation(double saturation);
    // The symbol's opacity, which the pulse drives while the sound plays.
    void setSymbolOpacity(double opacity);
    double symbolOpacity() const { return symbolOpacity_; }

    // The colour mixed toward its own luminance, keeping `saturation` of its chroma.
    static QColor saturated(const QColor& color, double saturation);
    // From 1 down to 0.4 and back once a second.
    static double pulseOpacity(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updatePulse();
    QImage paintedCover(QSize pixels, double ratio) const;
    void paintSymbol(QPainter& painter, double side);

    Palette palette_;
    std::string symbol_;
    double saturation_ = 1;
    double symbolOpacity_ = 1;
    bool isPlaying_ = false;
    bool pulsing_ = false;
    FrameClock* frames_;
    QImage coverImage_;
    // The symbol and its blurred shadow as last drawn: a pulse frame only changes their opacity.
    QImage symbolImage_;
    QImage shadowImage_;
    std::string drawnSymbol_;
    double drawnSide_ = -1;
    platform::runtime::Subscription pulse_;
};

}  // namespace quenly
