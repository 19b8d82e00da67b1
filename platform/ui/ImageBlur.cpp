#include "platform/ui/ImageBlur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::ui {

namespace {

// Widths of three boxes whose repeated average has the Gaussian's variance.
std::array<int, 3> boxWidths(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3 * 3) /
                                (-4.0 * lower - 4));
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i) widths[std::size_t(i)] = std::max(1, i < m ? lower : upper);
    return widths;
}

// One box average of `count` pixels `stride` apart, each channel, zero beyond the ends.
void boxPass(const std::uint32_t* source, int sourceStride, std::uint32_t* target, int targetStride, int count,
             int half) {
    std::array<int, 4> sum{};
    const int width = 2 * half + 1;
    const auto add = [&](int index, int sign) {
        if (index < 0 || index >= count) return;
        const std::uint32_t pixel = source[std::ptrdiff_t(index) * sourceStride];
        for (int channel = 0; channel < 4; ++channel) sum[std::size_t(channel)] += sign * int((pixel >> (8 * channel)) & 0xff);
    };
    for (int index = -half; index <= half; ++index) add(index, 1);
    for (int index = 0; index < count; ++index) {
        std::uint32_t pixel = 0;
        for (int channel = 0; channel < 4; ++channel)
            pixel |= std::uint32_t((sum[std::size_t(channel)] + width / 2) / width) << (8 * channel);
        target[std::ptrdiff_t(index) * targetStride] = pixel;
        add(index - half, -1);
        add(index + half + 1, 1);
    }
}

}  // namespace

QImage ImageBlur::blurred(const QImage& image, double radius) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(radius > 0) || result.isNull()) return result;
    const int width = result.width();
    const int height = result.height();
    std::vector<std::uint32_t> scratch(std::size_t(width) * std::size_t(height));
    auto* pixels = reinterpret_cast<std::uint32_t*>(result.bits());
    const int stride = int(result.bytesPerLine() / 4);
    for (const int box : boxWidths(radius / 2)) {
        const int half = box / 2;
        // Across into the scratch rows, then down back into the image.
        for (int y = 0; y < height; ++y)
            boxPass(pixels + std::ptrdiff_t(y) * stride, 1, scratch.data() + std::ptrdiff_t(y) * width, 1, width, half);
        for (int x = 0; x < width; ++x) boxPass(scratch.data() + x, width, pixels + x, stride, height, half);
    }
    return result;
}

}  // namespace platform::ui
