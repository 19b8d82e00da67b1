#include "platform/ui/ImageBlur.hpp"

#include <QPainter>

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

// (sum + width / 2) / width for sums below 256 × width, by one multiply: with
// m = ceil(2^40 / width) the error stays below 1 / width for widths under 65536.
class RoundedDivision {
public:
    explicit RoundedDivision(int width)
        : width_(std::uint64_t(width)), half_(width_ / 2), multiplier_(((std::uint64_t{1} << 40) + width_ - 1) / width_) {}
    std::uint32_t operator()(std::uint32_t sum) const {
        if (width_ >= 65536) return std::uint32_t((sum + half_) / width_);
        return std::uint32_t(((sum + half_) * multiplier_) >> 40);
    }

private:
    std::uint64_t width_;
    std::uint64_t half_;
    std::uint64_t multiplier_;
};

// Pixels are handled as bytes: the four channels of pixel x are bytes 4x to 4x + 3.
using Byte = std::uint8_t;

// One box average of a row, each channel, zero beyond the ends.
void boxRow(const Byte* source, Byte* target, int count, int half, const RoundedDivision& divide) {
    std::array<std::uint32_t, 4> sum{};
    for (int index = 0; index <= std::min(half, count - 1); ++index) {
        for (int c = 0; c < 4; ++c) sum[std::size_t(c)] += source[4 * index + c];
    }
    for (int index = 0; index < count; ++index) {
        for (int c = 0; c < 4; ++c) target[4 * index + c] = Byte(divide(sum[std::size_t(c)]));
        const int leaving = index - half;
        const int entering = index + half + 1;
        if (leaving >= 0) {
            for (int c = 0; c < 4; ++c) sum[std::size_t(c)] -= source[4 * leaving + c];
        }
        if (entering < count) {
            for (int c = 0; c < 4; ++c) sum[std::size_t(c)] += source[4 * entering + c];
        }
    }
}

// One box average down every column at once, row by row, so memory is read in order.
void boxColumns(const Byte* source, std::ptrdiff_t sourceStride, Byte* target, std::ptrdiff_t targetStride,
                int width, int height, int half, const RoundedDivision& divide, std::vector<std::uint32_t>& sums) {
    const std::size_t bytes = std::size_t(width) * 4;
    sums.assign(bytes, 0);
    for (int row = 0; row <= std::min(half, height - 1); ++row) {
        const Byte* line = source + row * sourceStride;
        for (std::size_t i = 0; i < bytes; ++i) sums[i] += line[i];
    }
    for (int y = 0; y < height; ++y) {
        Byte* line = target + y * targetStride;
        for (std::size_t i = 0; i < bytes; ++i) line[i] = Byte(divide(sums[i]));
        if (y - half >= 0) {
            const Byte* leaving = source + (y - half) * sourceStride;
            for (std::size_t i = 0; i < bytes; ++i) sums[i] -= leaving[i];
        }
        if (y + half + 1 < height) {
            const Byte* entering = source + (y + half + 1) * sourceStride;
            for (std::size_t i = 0; i < bytes; ++i) sums[i] += entering[i];
        }
    }
}

// Blurs `image` in place, at its own size.
void boxBlur(QImage& image, double radius) {
    const int width = image.width();
    const int height = image.height();
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(width) * 4;
    // Kept per thread: fresh large buffers cost a page fault per page on every call.
    thread_local std::vector<Byte> scratch;
    thread_local std::vector<std::uint32_t> sums;
    scratch.resize(std::size_t(rowBytes) * std::size_t(height));
    Byte* pixels = image.bits();
    const std::ptrdiff_t stride = image.bytesPerLine();
    for (const int box : boxWidths(radius / 2)) {
        const int half = box / 2;
        if (half == 0) continue;  // a box one pixel wide changes nothing
        const RoundedDivision divide(2 * half + 1);
        // Across into the scratch rows, then down back into the image.
        for (int y = 0; y < height; ++y) boxRow(pixels + y * stride, scratch.data() + y * rowBytes, width, half, divide);
        boxColumns(scratch.data(), rowBytes, pixels, stride, width, height, half, divide, sums);
    }
}

// How many times smaller the copy that is blurred can be: halved while the radius left on it
// stays at least 6 pixels, at most a quarter, so that nothing the eye can see is lost.
int reduction(double radius) {
    int factor = 1;
    while (factor < 4 && radius / (2 * factor) >= 6) factor *= 2;
    return factor;
}

}  // namespace

void ImageBlur::blur(QImage& image, double radius) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(radius > 0) || image.isNull()) return;
    const int factor = reduction(radius);
    if (factor == 1) return boxBlur(image, radius);
    // Padded to whole steps so the reduced copy lines up with the image's pixels.
    const QSize size = image.size();
    const QSize reduced((size.width() + factor - 1) / factor, (size.height() + factor - 1) / factor);
    QImage source = image;
    if (reduced * factor != size) {
        source = QImage(reduced * factor, QImage::Format_ARGB32_Premultiplied);
        source.fill(Qt::transparent);
        QPainter painter(&source);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, image);
    }
    QImage small = source.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    boxBlur(small, radius / factor);
    QImage blurred = small.scaled(reduced * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image = blurred.size() == size ? blurred : blurred.copy(QRect(QPoint(0, 0), size));
}

QImage ImageBlur::blurred(const QImage& image, double radius) {
    QImage result = image;
    blur(result, radius);
    return result;
}

}  // namespace platform::ui
