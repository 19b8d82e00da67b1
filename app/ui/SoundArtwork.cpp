/*
 * Paints a cover from a two-colour palette and a symbol, caching the costly layers. The gradient
 * layer is rebuilt only when the device-pixel size changes or setCover or setSaturation clear it.
 * The symbol and its blurred shadow are redrawn only when the side or the symbol changes, and both
 * are shared through the image cache by key. Show, hide and play changes go through updatePulse,
 * which starts or cancels a frame-clock subscription driving the symbol's opacity.
 */
#include "app/ui/SoundArtwork.hpp"

#include "app/FrameClock.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/SharedImageCache.hpp"
#include "platform/ui/ImageBlur.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace quenly {
namespace {

constexpr std::string_view fallbackSymbol = "music.note";

QColor fromHex(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

}  // namespace

SoundArtwork::SoundArtwork(Palette palette, std::string symbol, FrameClock* frames, QWidget* parent)
    : QWidget(parent), palette_(palette), symbol_(std::move(symbol)), frames_(frames) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    AccessibleElement::hide(*this);
}

void SoundArtwork::setCover(Palette palette, std::string symbol) {
    if (palette == palette_ && symbol == symbol_) return;
    palette_ = palette;
    symbol_ = std::move(symbol);
    // A null image does not match a non-empty widget's pixel size, so the next paint rebuilds the
    // gradient.
    coverImage_ = QImage();
    update();
}

void SoundArtwork::setSaturation(double saturation) {
    if (saturation == saturation_) return;
    saturation_ = saturation;
    coverImage_ = QImage();
    update();
}

void SoundArtwork::setSymbolOpacity(double opacity) {
    if (opacity == symbolOpacity_) return;
    symbolOpacity_ = opacity;
    update();
}

void SoundArtwork::setPlaying(bool isPlaying) {
    if (isPlaying == isPlaying_) return;
    isPlaying_ = isPlaying;
    updatePulse();
}

void SoundArtwork::showEvent(QShowEvent*) { updatePulse(); }

void SoundArtwork::hideEvent(QHideEvent*) { updatePulse(); }

void SoundArtwork::updatePulse() {
    const bool pulses = isPlaying_ && isVisible() && frames_ != nullptr && !platform::ui::ReduceMotion::isOn();
    // Only a switch between pulsing and still does any work, so repeated show events do not
    // restart the pulse.
    if (pulses == pulsing_) return;
    pulsing_ = pulses;
    pulse_.cancel();
    // Cancelling first and resetting to 1 leaves a stopped symbol fully opaque rather than frozen
    // mid-fade.
    setSymbolOpacity(1);
    if (!pulses) return;
    const double start = frames_->now();
    // Time is measured from this start, so the pulse begins at full opacity: pulseOpacity(0) is 1,
    // and 0.5 seconds gives 0.4.
    pulse_ = frames_->subscribe([this, start] { setSymbolOpacity(pulseOpacity(frames_->now() - start)); });
}

double SoundArtwork::pulseOpacity(double seconds) {
    constexpr double pi = 3.14159265358979323846;
    return 0.7 + 0.3 * std::cos(2 * pi * seconds);
}

QColor SoundArtwork::saturated(const QColor& color, double saturation) {
    // These are the Rec. 709 luma weights. Pure red at 0.35 has luminance 0.2126, so red becomes
    // 0.488 and green and blue 0.138. Saturations above 1 push channels apart, and the results are
    // clamped to 0...1.
    const double luminance = 0.2126 * color.redF() + 0.7152 * color.greenF() + 0.0722 * color.blueF();
    const auto mix = [&](double channel) { return std::clamp(luminance + saturation * (channel - luminance), 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(mix(color.redF())), static_cast<float>(mix(color.greenF())),
                            static_cast<float>(mix(color.blueF())), color.alphaF());
}

void SoundArtwork::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // A cover 64 points square at ratio 2 needs a 128 by 128 image; only a change in that size, or
    // a cleared image, rebuilds it.
    if (coverImage_.size() != pixels) {
        // Covers of one palette, saturation and size look the same.
        const QString key = QStringLiteral("cover/%1/%2/%3/%4x%5@%6")
                                .arg(palette_.top)
                                .arg(palette_.bottom)
                                .arg(saturation_, 0, 'g', 17)
                                .arg(pixels.width())
                                .arg(pixels.height())
                                .arg(ratio, 0, 'g', 17);
        coverImage_ = SharedImageCache::image(key, [&] { return paintedCover(pixels, ratio); });
    }
    painter.drawImage(QPointF(0, 0), coverImage_);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, std::min(width(), height()));
}

// The gradient, the highlight and the border, which only change with the size and colours.
QImage SoundArtwork::paintedCover(QSize pixels, double ratio) const {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painting below works in the widget's own points while filling every
    // device pixel.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double side = std::min(bounds.width(), bounds.height());
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);

    QLinearGradient colours(bounds.topLeft(), bounds.bottomRight());
    colours.setColorAt(0, saturated(fromHex(palette_.top), saturation_));
    colours.setColorAt(1, saturated(fromHex(palette_.bottom), saturation_));
    painter.fillPath(shape, colours);

    // The highlight spreads from the top-left corner over 0.9 of the shorter side, fading from
    // white at alpha 89 to clear.
    QRadialGradient highlight(bounds.topLeft(), 0.9 * side);
    highlight.setColorAt(0, QColor(255, 255, 255, 89));
    highlight.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillPath(shape, highlight);

    // The symbol, drawn later, stays well inside the border.
    QPainterPath border;
    // A 1-wide stroke is centred on its path. Setting the path half a point inside the bounds,
    // with the radius shrunk to match, keeps the whole line visible.
    border.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.strokePath(border, QPen(QColor(255, 255, 255, 31), 1));
    return image;
}

// White at 92 % over a soft black shadow 0.02 S below it.
void SoundArtwork::paintSymbol(QPainter& painter, double side) {
    const std::string_view name = platform::ui::SymbolImage::exists(symbol_) ? std::string_view(symbol_) : fallbackSymbol;
    // For a 64-point side: a 22-pixel symbol, blur 2.56, margin 5 and a 32-pixel shadow image. A
    // side under about 1.5 rounds to 0 pixels and draws nothing.
    const int pixels = static_cast<int>(std::lround(0.34 * side));
    if (pixels <= 0) return;
    const double blur = 0.04 * side;
    // The margin gives the blur room to spread past the glyph's edge without being cut off.
    const int margin = static_cast<int>(std::ceil(1.5 * blur)) + 1;
    if (side != drawnSide_ || name != drawnSymbol_) {
        // Covers of one size and symbol share the shadow.
        const QString key = QStringLiteral("symbolShadow/") +
                            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + '/' +
                            QString::number(pixels) + '/' + QString::number(blur, 'g', 17);
        shadowImage_ = SharedImageCache::image(key, [&] {
            QImage shadow(pixels + 2 * margin, pixels + 2 * margin, QImage::Format_ARGB32_Premultiplied);
            shadow.fill(Qt::transparent);
            QPainter shadowPainter(&shadow);
            shadowPainter.drawImage(margin, margin, platform::ui::SymbolImage::render(name, QColor(0, 0, 0, 46), pixels));
            shadowPainter.end();
            return platform::ui::ImageBlur::blurred(shadow, blur);
        });
        symbolImage_ = platform::ui::SymbolImage::render(name, QColor(255, 255, 255, 235), pixels);
        drawnSymbol_ = name;
        drawnSide_ = side;
    }
    const QPointF origin(std::round((width() - pixels) / 2.0), std::round((height() - pixels) / 2.0));
    painter.setOpacity(symbolOpacity_);
    // Shifting back by the margin lines the shadow's glyph up with the symbol, then moves it 0.02
    // of the side lower; both images take the pulse's opacity.
    painter.drawImage(origin + QPointF(-margin, 0.02 * side - margin), shadowImage_);
    painter.drawImage(origin, symbolImage_);
    painter.setOpacity(1);
}

}  // namespace quenly
