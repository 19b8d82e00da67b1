#pragma once

#include "app/Domain.hpp"
#include "app/ui/AnimatedValue.hpp"

#include <QAbstractButton>

#include <vector>

namespace quenly {

// The choice of one waveform palette: its gradient seen through a row of level bars on a
// 24-point band, the palette's name under it. The hover and selection look behind the band
// follows the theme in use; the bars keep their own palette.
class WaveformPaletteSwatch : public QAbstractButton {
public:
    static constexpr int bandHeight = 24;
    static constexpr int bandPadding = 9;
    static constexpr int nameSpacing = 6;
    static constexpr double radius = 10;
    static constexpr double barWidth = 3;
    static constexpr double barSpacing = 4;
    static constexpr int focusMargin = 2;

    explicit WaveformPaletteSwatch(WaveformPalette palette,
                                   std::vector<double> barHeights = {5, 10, 17, 12, 20, 9, 14, 6},
                                   QWidget* parent = nullptr);

    WaveformPalette palette() const { return palette_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    // The band behind the bars, in the swatch's coordinates.
    QRectF tile() const;
    // Each bar's rectangle, in the swatch's coordinates.
    std::vector<QRectF> bars() const;
    // Ends running hover and selection animations (tests).
    void finishAnimations();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont nameFont() const;
    void updateLook();

    WaveformPalette palette_;
    std::vector<double> barHeights_;
    bool isSelected_ = false;
    bool isHovering_ = false;
    AnimatedValue fill_;
    AnimatedValue border_;
};

}  // namespace quenly
