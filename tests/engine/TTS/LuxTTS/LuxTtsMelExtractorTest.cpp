/*
 * Checks the LuxTTS mel extractor against an independent double-precision reimplementation, and
 * pins its frame counts, silence floor and table shapes. reference rebuilds each log-mel row step
 * by step. expectNearReference compares every row and band of extract with that result. The
 * remaining tests call frameCount, periodicHannWindow and htkMelFilterbank directly.
 */
#include "engine/TTS/LuxTTS/LuxTtsMelExtractor.hpp"

#include "tests/engine/TTS/LuxTTS/LuxTtsPrompts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro {
namespace {

// bins is n / 2 + 1, the non-negative frequencies of a 1024-point transform; with the 12000 Hz top
// frequency used below, each bin is 12000 / 512 = 23.4375 Hz wide.
constexpr int n = 1024, hop = 256, bins = 513, bands = 100;

// The extractor's rows computed plainly in double: reflect padding, periodic
// Hann, a naive DFT, magnitudes, the HTK filterbank, floor 1e-7, ln.
std::vector<std::vector<double>> reference(const std::vector<float>& audio) {
    const auto count = static_cast<long>(audio.size());
    std::vector<double> padded(audio.size() + n);
    // Reflection skips the edge sample: on the left padded[k] takes audio[512 - k], on the right
    // audio[count - 2 - k]. Clips shorter than 512 samples clamp the index into the clip, so a
    // 200-sample clip repeats audio[199] and audio[0].
    for (long k = 0; k < n / 2; ++k) {
        padded[k] = audio[std::min(n / 2 - k, count - 1)];
        padded[count + n / 2 + k] = audio[std::max(count - 2 - k, 0L)];
    }
    std::copy(audio.begin(), audio.end(), padded.begin() + n / 2);
    std::vector<double> cosTable(n), sinTable(n), window(n);
    for (int i = 0; i < n; ++i) {
        // Indexing these tables by (j * k) % n keeps every angle below 2π, so the naive DFT never
        // evaluates large trigonometric arguments; j * k stays under 1023 * 512 and fits an int.
        cosTable[i] = std::cos(2.0 * std::numbers::pi * i / n);
        sinTable[i] = std::sin(2.0 * std::numbers::pi * i / n);
        // The window's values are single precision by definition.
        window[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / n)));
    }
    const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::vector<double> edges(bands + 2);
    // 102 edges spaced evenly in mel from 0 to 12000 Hz; band m rises from edges[m], peaks at
    // edges[m + 1] and falls to edges[m + 2].
    for (int i = 0; i < bands + 2; ++i) edges[i] = hz(mel(12000.0) * i / (bands + 1));
    std::vector<std::vector<double>> rows;
    // Frames follow (count + 128) / 256: 24000 samples give 94 frames, and the last window still
    // ends inside the n samples of padding.
    for (long f = 0; f < (count + 128) / hop; ++f) {
        std::vector<double> magnitude(bins);
        for (int k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                const double x = padded[f * hop + j] * window[j];
                re += x * cosTable[(j * k) % n];
                im -= x * sinTable[(j * k) % n];
            }
            magnitude[k] = std::sqrt(re * re + im * im);
        }
        std::vector<double> row(bands);
        for (int m = 0; m < bands; ++m) {
            double energy = 0;
            for (int k = 0; k < bins; ++k) {
                // Bin k sits at k * 12000 / 512 Hz, so bin 512 is at 12000 Hz.
                const double frequency = 12000.0 * k / 512.0;
                const double rising = (frequency - edges[m]) / (edges[m + 1] - edges[m]);
                const double falling = (edges[m + 2] - frequency) / (edges[m + 2] - edges[m + 1]);
                // Both slopes are negative outside the triangle and clamp to zero there; a weight
                // reaches 1 only when a bin falls exactly on the centre edge.
                const double weight = std::max(0.0, std::min(rising, falling));
                energy += weight * magnitude[k];
            }
            // Bands with no energy, as in silence, land on ln(1e-7) instead of minus infinity.
            row[m] = std::log(std::max(energy, 1e-7));
        }
        rows.push_back(row);
    }
    return rows;
}

void expectNearReference(const std::vector<float>& audio) {
    const auto rows = LuxTtsMelExtractor().extract(audio);
    const auto expected = reference(audio);
    ASSERT_EQ(rows.size(), expected.size());
    double worst = 0;
    std::string where;
    for (std::size_t f = 0; f < rows.size(); ++f) {
        ASSERT_EQ(rows[f].size(), static_cast<std::size_t>(bands));
        for (int m = 0; m < bands; ++m) {
            const double difference = std::abs(rows[f][m] - expected[f][m]);
            // Only a strictly larger difference replaces the record, so the message names the
            // first place where the largest error occurs.
            if (difference <= worst) continue;
            worst = difference;
            where = "frame " + std::to_string(f) + " band " + std::to_string(m) + ": " + std::to_string(rows[f][m]) +
                    " against " + std::to_string(expected[f][m]);
        }
    }
    // The tolerance applies to natural logs, so 1e-3 allows about a 0.1 percent relative
    // difference in band energy.
    EXPECT_LE(worst, 1e-3) << where;
}

TEST(LuxTtsMelExtractorTest, SpeechMatchesAPlainDoubleComputation) { expectNearReference(luxttstest::speech(2.0)); }

TEST(LuxTtsMelExtractorTest, ASineMatchesAPlainDoubleComputation) {
    expectNearReference(luxttstest::sine(1000.0, 0.2, 12000));
}

TEST(LuxTtsMelExtractorTest, ShortClipsReflectWithinTheClip) {
    std::vector<float> clip(200);
    for (std::size_t i = 0; i < clip.size(); ++i) {
        clip[i] = static_cast<float>(std::sin(0.05 * i) * 0.3 + 0.01 * i / 200.0);
    }
    // 200 samples give one frame, (200 + 128) / 256, and its padding must reflect within the clip.
    expectNearReference(clip);
    std::vector<float> tiny(128, 0.25f);
    tiny[0] = -0.5f;
    // 128 samples are the shortest clip with a frame. The left reflection never reaches index 0,
    // but the right one clamps to it, so the distinct first sample shows up only in the right
    // padding.
    expectNearReference(tiny);
}

TEST(LuxTtsMelExtractorTest, RowCountsFollowTheHop) {
    LuxTtsMelExtractor extractor;
    // Pairs of sample count and rows, following (samples + 128) / 256: 127 gives 0, 128 gives
    // exactly 1, 383 stays at 1, and 384 gives 2.
    const std::pair<std::int64_t, std::size_t> rows[] = {{0, 0},   {100, 0},  {127, 0},     {128, 1},      {200, 1},
                                                         {383, 1}, {384, 2}, {24000, 94}, {120000, 469}};
    for (const auto& [samples, expected] : rows) {
        EXPECT_EQ(extractor.extract(std::vector<float>(static_cast<std::size_t>(samples), 0.1f)).size(), expected)
            << samples;
    }
}

TEST(LuxTtsMelExtractorTest, FrameCountEqualsTheRowsOfExtract) {
    LuxTtsMelExtractor extractor;
    // Every length from 0 to 2000 is checked, so each step in the row count is covered.
    for (std::int64_t samples = 0; samples <= 2000; ++samples) {
        const auto rows = static_cast<std::int64_t>(extractor.extract(std::vector<float>(samples, 0.05f)).size());
        ASSERT_EQ(LuxTtsMelExtractor::frameCount(samples), rows) << samples;
    }
}

TEST(LuxTtsMelExtractorTest, SilenceSitsOnTheFloor) {
    const auto rows = LuxTtsMelExtractor().extract(std::vector<float>(1000, 0.0f));
    // 1000 samples give (1000 + 128) / 256 = 4 rows.
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
        // Compared exactly, with no tolerance, against the float logarithm of the float 1e-7.
        for (const float value : row) EXPECT_EQ(value, std::log(1e-7f));
    }
}

TEST(LuxTtsMelExtractorTest, TablesHaveTheirShapes) {
    const auto window = LuxTtsMelExtractor::periodicHannWindow(1024);
    ASSERT_EQ(window.size(), 1024u);
    EXPECT_EQ(window[0], 0.0f);
    // A periodic Hann window of length 1024 is 0 at index 0, exactly 1 at index 512 and 0.5 at
    // index 256.
    EXPECT_EQ(window[512], 1.0f);
    EXPECT_FLOAT_EQ(window[256], 0.5f);
    EXPECT_TRUE(LuxTtsMelExtractor::periodicHannWindow(0).empty());
    const auto filterbank = LuxTtsMelExtractor::htkMelFilterbank(1024, 100, 24000);
    // 100 bands of 513 bins, stored band after band, as the m * 513 offset below reads them.
    ASSERT_EQ(filterbank.size(), 100u * 513u);
    for (int m = 0; m < 100; ++m) {
        const auto row = filterbank.begin() + m * 513;
        // Every band must catch some bin, and no triangular weight may exceed 1.
        const float peak = *std::max_element(row, row + 513);
        EXPECT_GT(peak, 0.0f) << m;
        EXPECT_LE(peak, 1.0f) << m;
    }
}

}  // namespace
}  // namespace tessaro
