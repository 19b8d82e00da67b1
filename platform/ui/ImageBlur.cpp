#include "platform/ui/ImageBlur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

namespace platform::ui {

namespace {

// Boxes stay narrower than 2^16 pixels below this radius, which keeps the averages exact.
constexpr double largestRadius = 100'000;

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

// Wider instructions elsewhere (the C library's memset and memcpy) can leave the upper halves of
// the vector registers in use, and the SSE2 loops below then run several times slower: they
// clear them first where the processor has them.
__attribute__((target("avx"))) void clearUpperRegistersWithAvx() { _mm256_zeroupper(); }

void clearUpperRegisters() {
    if (__builtin_cpu_supports("avx")) clearUpperRegistersWithAvx();
}

// Pixels are handled as bytes: the four channels of pixel x are bytes 4x to 4x + 3. A pixel's
// four channels, or their running sums, sit in the four 32-bit lanes of one SSE2 register.
using Byte = std::uint8_t;

__m128i widened(const Byte* pixel) {
    std::int32_t bytes;
    std::memcpy(&bytes, pixel, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
}

// Four neighbouring pixels, one register each.
struct Four {
    __m128i pixel[4];
};

Four widenedFour(const Byte* pixels) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    return {{_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero), _mm_unpacklo_epi16(high, zero),
             _mm_unpackhi_epi16(high, zero)}};
}

// Channels of 0 to 255 back into a pixel.
void store(Byte* pixel, __m128i channels) {
    const __m128i words = _mm_packs_epi32(channels, channels);
    const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(pixel, &bytes, 4);
}

void storeFour(Byte* pixels, const Four& channels) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(channels.pixel[0], channels.pixel[1]),
                                           _mm_packs_epi32(channels.pixel[2], channels.pixel[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), bytes);
}

// (sum + width / 2) / width rounded down, four lanes at once, by a division in single
// precision: a numerator under 2^24 is exact, and the correctly rounded quotient (under 256)
// is off by less than numerator × 2^-24 / width, under the 1 / width that separates a
// fraction from the next whole number.
class BoxDivision {
public:
    explicit BoxDivision(int width) : half_(_mm_set1_epi32(width / 2)), width_(_mm_set1_ps(float(width))) {}
    __m128i operator()(__m128i sums) const {
        return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(sums, half_)), width_));
    }

private:
    __m128i half_;
    __m128 width_;
};

// One box average of a row, each channel, zero beyond the ends.
void boxRow(const Byte* source, Byte* target, int count, int half, const BoxDivision& divide) {
    __m128i sum = _mm_setzero_si128();
    for (int index = 0; index <= std::min(half, count - 1); ++index)
        sum = _mm_add_epi32(sum, widened(source + 4 * index));
    for (int index = 0; index < count; ++index) {
        store(target + 4 * index, divide(sum));
        const int leaving = index - half;
        const int entering = index + half + 1;
        if (leaving >= 0) sum = _mm_sub_epi32(sum, widened(source + 4 * leaving));
        if (entering < count) sum = _mm_add_epi32(sum, widened(source + 4 * entering));
    }
}

// The running sums of every column, four lanes per pixel.
class ColumnSums {
public:
    ColumnSums(std::vector<std::uint32_t>& lanes, int width) : lanes_((lanes.resize(std::size_t(width) * 4), lanes.data())) {}
    __m128i* at(int x) const { return reinterpret_cast<__m128i*>(lanes_ + 4 * x); }
    __m128i load(int x) const { return _mm_loadu_si128(at(x)); }
    void save(int x, __m128i sum) const { _mm_storeu_si128(at(x), sum); }

private:
    // Held apart from the vector: byte stores could otherwise change its pointer.
    std::uint32_t* lanes_;
};

// Pixel x of an output row, and its column's sum moved down a row.
void boxColumn(const ColumnSums& sums, int x, Byte* line, const Byte* leaving, const Byte* entering,
               const BoxDivision& divide) {
    __m128i sum = sums.load(x);
    store(line + 4 * x, divide(sum));
    if (leaving) sum = _mm_sub_epi32(sum, widened(leaving + 4 * x));
    if (entering) sum = _mm_add_epi32(sum, widened(entering + 4 * x));
    sums.save(x, sum);
}

// The same for four pixels from x on.
void boxFourColumns(const ColumnSums& sums, int x, Byte* line, const Byte* leaving, const Byte* entering,
                    const BoxDivision& divide) {
    Four sum{{sums.load(x), sums.load(x + 1), sums.load(x + 2), sums.load(x + 3)}};
    storeFour(line + 4 * x, {{divide(sum.pixel[0]), divide(sum.pixel[1]), divide(sum.pixel[2]), divide(sum.pixel[3])}});
    if (leaving) {
        const Four out = widenedFour(leaving + 4 * x);
        for (int i = 0; i < 4; ++i) sum.pixel[i] = _mm_sub_epi32(sum.pixel[i], out.pixel[i]);
    }
    if (entering) {
        const Four in = widenedFour(entering + 4 * x);
        for (int i = 0; i < 4; ++i) sum.pixel[i] = _mm_add_epi32(sum.pixel[i], in.pixel[i]);
    }
    for (int i = 0; i < 4; ++i) sums.save(x + i, sum.pixel[i]);
}

// One box average down every column at once, row by row, so memory is read in order.
void boxColumns(const Byte* source, std::ptrdiff_t sourceStride, Byte* target, std::ptrdiff_t targetStride,
                int width, int height, int half, const BoxDivision& divide, std::vector<std::uint32_t>& lanes) {
    const ColumnSums sums(lanes, width);
    for (int x = 0; x < width; ++x) sums.save(x, widened(source + 4 * x));
    for (int row = 1; row <= std::min(half, height - 1); ++row) {
        const Byte* line = source + row * sourceStride;
        for (int x = 0; x < width; ++x) sums.save(x, _mm_add_epi32(sums.load(x), widened(line + 4 * x)));
    }
    for (int y = 0; y < height; ++y) {
        Byte* line = target + y * targetStride;
        const Byte* leaving = y - half >= 0 ? source + (y - half) * sourceStride : nullptr;
        const Byte* entering = y + half + 1 < height ? source + (y + half + 1) * sourceStride : nullptr;
        int x = 0;
        for (; x + 4 <= width; x += 4) boxFourColumns(sums, x, line, leaving, entering, divide);
        for (; x < width; ++x) boxColumn(sums, x, line, leaving, entering, divide);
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
    clearUpperRegisters();
    for (const int box : boxWidths(radius / 2)) {
        const int half = box / 2;
        if (half == 0) continue;  // a box one pixel wide changes nothing
        const BoxDivision divide(2 * half + 1);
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

// Each pixel the rounded average of a `factor` × `factor` block, zero beyond the image's edges.
template <int factor>
QImage reducedCopy(const QImage& image) {
    constexpr int shift = factor == 2 ? 2 : 4;
    const int width = (image.width() + factor - 1) / factor;
    const int height = (image.height() + factor - 1) / factor;
    const std::size_t sourceBytes = std::size_t(image.width()) * 4;
    QImage reduced(width, height, QImage::Format_ARGB32_Premultiplied);
    // Each source byte summed down its block, zero past the last column (at most 12 values,
    // cleared by two stores; the room after them is slack).
    thread_local std::vector<std::uint16_t> columns;
    columns.resize(std::size_t(width) * factor * 4 + 16);
    clearUpperRegisters();
    for (int y = 0; y < height; ++y) {
        std::uint16_t* __restrict sums = columns.data();
        const Byte* __restrict first = image.constScanLine(y * factor);
        for (std::size_t i = 0; i < sourceBytes; ++i) sums[i] = first[i];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + sourceBytes), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + sourceBytes + 8), _mm_setzero_si128());
        for (int row = y * factor + 1; row < std::min(image.height(), (y + 1) * factor); ++row) {
            const Byte* __restrict line = image.constScanLine(row);
            for (std::size_t i = 0; i < sourceBytes; ++i) sums[i] = std::uint16_t(sums[i] + line[i]);
        }
        Byte* __restrict target = reduced.scanLine(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 1u << (shift - 1);
                for (int step = 0; step < factor; ++step) sum += sums[4 * (x * factor + step) + c];
                target[4 * x + c] = Byte(sum >> shift);
            }
        }
    }
    return reduced;
}

// Where output pixel `index` lies between two pixels of the reduced copy, pixel centres
// aligned and edges held: pixel j of a block lies between its block's pixel and the one before
// (j < factor / 2) or after, weighted in 2 × factor parts.
struct Tap {
    int first;
    int second;
    std::uint16_t firstWeight;
    std::uint16_t secondWeight;
};

template <int factor>
Tap tap(int index, int last) {
    const int block = index / factor;
    const int d = 2 * (index % factor) + 1 - factor;
    if (d < 0) return {std::max(block - 1, 0), block, std::uint16_t(-d), std::uint16_t(2 * factor + d)};
    return {block, std::min(block + 1, last), std::uint16_t(2 * factor - d), std::uint16_t(d)};
}

// The reduced copy scaled back by `factor` with bilinear weights, cut to `size`.
template <int factor>
QImage enlarged(const QImage& small, QSize size) {
    constexpr unsigned shift = factor == 2 ? 4 : 6;
    const int width = size.width();
    const std::size_t rowValues = std::size_t(width) * 4;
    // Per output column: its two pixels and their weights, four 16-bit lanes each.
    struct Column {
        int first;
        int second;
        __m128i weights;
    };
    thread_local std::vector<Column> columns;
    columns.resize(std::size_t(width));
    for (int x = 0; x < width; ++x) {
        const Tap t = tap<factor>(x, small.width() - 1);
        columns[std::size_t(x)] = {t.first, t.second,
                                   _mm_set_epi16(std::int16_t(t.secondWeight), std::int16_t(t.secondWeight),
                                                 std::int16_t(t.secondWeight), std::int16_t(t.secondWeight),
                                                 std::int16_t(t.firstWeight), std::int16_t(t.firstWeight),
                                                 std::int16_t(t.firstWeight), std::int16_t(t.firstWeight))};
    }
    // Across first, at the reduced height.
    thread_local std::vector<std::uint16_t> across;
    across.resize(rowValues * std::size_t(small.height()));
    clearUpperRegisters();
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < small.height(); ++y) {
        const Byte* line = small.constScanLine(y);
        std::uint16_t* out = across.data() + std::size_t(y) * rowValues;
        for (int x = 0; x < width; ++x) {
            const Column& column = columns[std::size_t(x)];
            std::int32_t first, second;
            std::memcpy(&first, line + 4 * column.first, 4);
            std::memcpy(&second, line + 4 * column.second, 4);
            const __m128i pair =
                _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(second)), zero);
            const __m128i weighted = _mm_mullo_epi16(pair, column.weights);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x),
                             _mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)));
        }
    }
    // Then down, rounded.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        const Tap t = tap<factor>(y, small.height() - 1);
        const std::uint16_t* __restrict upper = across.data() + std::size_t(t.first) * rowValues;
        const std::uint16_t* __restrict lower = across.data() + std::size_t(t.second) * rowValues;
        const std::uint16_t a = t.firstWeight;
        const std::uint16_t b = t.secondWeight;
        Byte* __restrict line = image.scanLine(y);
        for (std::size_t i = 0; i < rowValues; ++i)
            line[i] = Byte(unsigned(upper[i] * a + lower[i] * b + (1u << (shift - 1))) >> shift);
    }
    return image;
}

}  // namespace

void ImageBlur::blur(QImage& image, double radius) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(radius > 0) || image.isNull()) return;
    radius = std::min(radius, largestRadius);
    const int factor = reduction(radius);
    if (factor == 1) return boxBlur(image, radius);
    QImage small = factor == 2 ? reducedCopy<2>(image) : reducedCopy<4>(image);
    boxBlur(small, radius / factor);
    image = factor == 2 ? enlarged<2>(small, image.size()) : enlarged<4>(small, image.size());
}

QImage ImageBlur::blurred(const QImage& image, double radius) {
    QImage result = image;
    blur(result, radius);
    return result;
}

}  // namespace platform::ui
