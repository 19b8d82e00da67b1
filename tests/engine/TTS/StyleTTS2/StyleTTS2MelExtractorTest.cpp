/*
 * Checks the engine's StyleTTS2 mel spectrogram extractor against fixed frame counts, window and
 * filterbank shapes, reflect padding and a slow double-precision reference. engineExtractor builds
 * the extractor from the engine's constants. ReferenceMel recomputes the same spectrogram straight
 * from the formulas, and expectCloseToReference compares the two within 1e-3 on a sine and on
 * speech made by espeak-ng and sox. The other tests pin band-major output order, check that
 * concurrent calls on one extractor match serial ones, and check which constructor sizes are
 * refused.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using tessaro::StyleTTS2MelExtractor;
namespace Constants = tessaro::StyleTTS2Constants;

namespace {

// Every test that needs production settings goes through here. The expectations below assume these
// constants give a 2048-point transform, a 1200-sample window, hop 300, 80 bands, a 16 kHz
// filterbank, a log mean of -4, a deviation of 4 and an epsilon of 1e-5.
StyleTTS2MelExtractor engineExtractor() {
    return StyleTTS2MelExtractor(Constants::melNFFT, Constants::melWinLength, Constants::melHopLength,
                                 Constants::melNMels, Constants::melFilterSampleRate, Constants::melLogMean,
                                 Constants::melLogStd, Constants::melLogEpsilon);
}

// The engine's spectrogram computed plainly in double precision: reflect
// padding, the padded periodic Hann window, a naive DFT, the power, the HTK
// filterbank by its formulas, ln(1e-5 + e), then the mean and deviation.
class ReferenceMel {
public:
    // Builds the one-period cos/sin tables, the window and the 80 × 1025 triangular weights once,
    // so each call only sums products.
    ReferenceMel() : cos_(n), sin_(n), window_(n, 0.0), weights_(bands, std::vector<double>(bins, 0.0)) {
        for (int i = 0; i < n; ++i) {
            cos_[i] = std::cos(2 * std::numbers::pi * i / n);
            sin_[i] = std::sin(2 * std::numbers::pi * i / n);
        }
        // A 1200-sample window centred in 2048 leaves (2048 - 1200) / 2 = 424 zeros on each side.
        // Dividing by 1200 rather than 1199 makes it periodic, so window_[1024] (i = 600) is
        // exactly 1.
        for (int i = 0; i < 1200; ++i) window_[424 + i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / 1200));
        const auto toMel = [](double hz) { return 2595 * std::log10(1 + hz / 700); };
        std::vector<double> edges(bands + 2);
        for (int i = 0; i < bands + 2; ++i) {
            // There are bands + 2 edges, spaced evenly in mel from 0 to 8000 Hz (the Nyquist
            // frequency of the 16 kHz filterbank rate) and mapped back to hertz. Band m uses edges
            // m, m + 1 and m + 2.
            const double mel = toMel(0) + (toMel(8000) - toMel(0)) * i / (bands + 1);
            edges[i] = 700 * (std::pow(10, mel / 2595) - 1);
        }
        for (int m = 0; m < bands; ++m) {
            for (int k = 0; k < bins; ++k) {
                // Bin k sits at 7.8125k Hz on the filterbank's 16 kHz scale, not the audio's 24
                // kHz. Band 0's upper edge falls near 45 Hz, so only bins 1 to 5 get weight, as
                // the filterbank test expects.
                const double f = k * 16000.0 / n;
                const double left = edges[m], centre = edges[m + 1], right = edges[m + 2];
                double w = 0;
                // The weight rises linearly from left to centre and falls to right. Bins outside
                // [left, right] keep weight 0.
                if (f >= left && f <= right) w = f <= centre ? (f - left) / (centre - left) : (right - f) / (right - centre);
                weights_[m][k] = std::max(w, 0.0);
            }
        }
    }

    // Band-major values and the frame count.
    std::pair<std::vector<double>, int> operator()(const std::vector<float>& audio) const {
        const int count = int(audio.size());
        std::vector<double> padded;
        // Left padding mirrors without repeating sample 0: padded[k] = audio[1024 - k], so the
        // sample next to the clip is audio[1]. The min clamps to the last sample for clips shorter
        // than 1025, and at least one sample is needed.
        for (int k = 0; k < n / 2; ++k) padded.push_back(audio[std::min(count - 1, n / 2 - k)]);
        padded.insert(padded.end(), audio.begin(), audio.end());
        // Right padding mirrors back from the second-to-last sample and clamps at sample 0. For
        // {1,2,3,4,5} with a pad of 2 this gives 3 2 | 1 2 3 4 5 | 4 3.
        for (int t = 0; t < n / 2; ++t) padded.push_back(audio[std::max(0, count - 2 - t)]);
        // Padding by n / 2 on each side makes the size count + 2048, so frames = count / 300 + 1;
        // 24000 samples give 81.
        const int frames = (int(padded.size()) - n) / 300 + 1;
        std::vector<double> mel(std::size_t(bands) * frames);
        std::vector<double> power(bins);
        for (int t = 0; t < frames; ++t) {
            for (int k = 0; k < bins; ++k) {
                double re = 0, im = 0;
                // Only indices 424 to 1623 carry window weight, so the sum skips the zeros. (k *
                // j) % n indexes the one-period table, and k * j stays below 1024 * 1624, well
                // inside int.
                for (int j = 424; j < 1624; ++j) {
                    const double x = padded[t * 300 + j] * window_[j];
                    re += x * cos_[(k * j) % n];
                    im -= x * sin_[(k * j) % n];
                }
                power[k] = re * re + im * im;
            }
            for (int m = 0; m < bands; ++m) {
                double e = 0;
                for (int k = 0; k < bins; ++k) e += weights_[m][k] * power[k];
                // Values are stored band-major at m * frames + t as (ln(1e-5 + e) + 4) / 4, so
                // silence lands at (ln 1e-5 + 4) / 4 ≈ -1.878.
                mel[std::size_t(m) * frames + t] = (std::log(1e-5 + e) + 4.0) / 4.0;
            }
        }
        return {mel, frames};
    }

private:
    static constexpr int n = 2048, bins = 1025, bands = 80;
    std::vector<double> cos_, sin_, window_;
    std::vector<std::vector<double>> weights_;
};

// Builds a fresh extractor and reference for each call. The frame count and value count must match
// exactly, and the largest absolute difference over all values must be at most 1e-3.
void expectCloseToReference(const std::vector<float>& audio, const char* what) {
    const auto result = engineExtractor().compute(audio);
    const auto [expected, frames] = ReferenceMel()(audio);
    ASSERT_EQ(result.frames, frames) << what;
    ASSERT_EQ(result.mel.size(), expected.size()) << what;
    double worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(result.mel[i] - expected[i]));
    EXPECT_LE(worst, 1e-3) << what;
}

// Runs a tool to its end; a missing tool or a failure fails the test.
void run(const std::vector<std::string>& arguments) {
    testsupport::ChildProcess process(arguments, std::nullopt, true);
    // Waits up to 60 seconds, where an empty status means the tool was still running. The tool's
    // output is shown only when it exits non-zero.
    const auto status = process.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << arguments.front() << " did not finish";
    ASSERT_EQ(*status, 0) << arguments.front() << " failed: " << process.output();
}

// Three seconds of espeak-ng speech, 24 kHz mono float.
std::vector<float> speechClip(const testsupport::TemporaryFolder& folder) {
    const auto voice = (folder / "speech.wav").string();
    const auto raw = (folder / "speech.f32").string();
    run({"espeak-ng", "-w", voice, "The quick brown fox jumps over the lazy dog, and then it runs far away."});
    // Resamples to 24 kHz mono raw 32-bit float, pads 3 s of silence at the end, then keeps the
    // first 3 s. The clip is therefore always 72000 samples, however long the speech runs.
    run({"sox", voice, "-r", "24000", "-c", "1", "-t", "raw", "-e", "floating-point", "-b", "32", raw, "pad", "0",
         "3", "trim", "0", "3"});
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reads the bytes as native-endian floats; the division drops any trailing partial float.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> sine(double hz, int count, float amplitude) {
    std::vector<float> samples(count);
    // The phase step assumes the 24 kHz rate the extractor is fed.
    for (int i = 0; i < count; ++i) samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * i / 24000.0));
    return samples;
}

}  // namespace

TEST(StyleTTS2MelExtractorTest, FramesFollowTheHop) {
    const auto extractor = engineExtractor();
    const struct {
        int samples;
        int frames;
    } rows[] = {{24000, 81}, {299, 1}, {300, 2}, {0, 1}, {1, 1}, {601, 3}};
    for (const auto& row : rows) {
        const auto result = extractor.compute(std::vector<float>(row.samples, 0.25F));
        EXPECT_EQ(result.frames, row.frames) << row.samples;
        EXPECT_EQ(result.mel.size(), std::size_t(80 * row.frames)) << row.samples;
    }
}

TEST(StyleTTS2MelExtractorTest, EmptyAudioGivesOneFrameOfTheLogFloor) {
    const auto result = engineExtractor().compute({});
    ASSERT_EQ(result.frames, 1);
    ASSERT_EQ(result.mel.size(), 80u);
    // Empty audio has zero power in every band, so each value is the normalised log of the epsilon
    // alone.
    const float floor = (std::log(1e-5F) + 4.0F) / 4.0F;
    for (const float value : result.mel) EXPECT_EQ(value, floor);
    EXPECT_NEAR(floor, -1.878, 0.0005);
}

TEST(StyleTTS2MelExtractorTest, WindowIsPeriodicHannCentredInTheTransform) {
    const auto extractor = engineExtractor();
    const auto& window = extractor.window();
    ASSERT_EQ(window.size(), 2048u);
    // Index 424 is included because the periodic Hann window is zero at its first sample; the
    // non-zero run is 425 to 1623.
    for (int i = 0; i <= 424; ++i) EXPECT_EQ(window[i], 0.0F) << i;
    for (int i = 1624; i < 2048; ++i) EXPECT_EQ(window[i], 0.0F) << i;
    EXPECT_FLOAT_EQ(window[1024], 1.0F);
    EXPECT_GT(window[1623], 0.0F);
}

TEST(StyleTTS2MelExtractorTest, FilterbankIsBuiltForSixteenKilohertz) {
    const auto extractor = engineExtractor();
    const auto& weights = extractor.melFilterbankFlat();
    ASSERT_EQ(weights.size(), 80u * 1025u);
    const auto nonZero = [&](int band) {
        std::vector<int> bins;
        for (int k = 0; k < 1025; ++k) {
            if (weights[std::size_t(band) * 1025 + k] != 0.0F) bins.push_back(k);
        }
        return bins;
    };
    // Bins are 7.8125 Hz apart at 16 kHz. Band 79 stops at 1023 because its right edge, 8000 Hz,
    // is bin 1024, where its weight is 0.
    EXPECT_EQ(nonZero(0), (std::vector<int>{1, 2, 3, 4, 5}));
    const auto last = nonZero(79);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.front(), 957);
    EXPECT_EQ(last.back(), 1023);
    for (const float weight : weights) {
        EXPECT_GE(weight, 0.0F);
        EXPECT_LE(weight, 1.0F);
    }
}

TEST(StyleTTS2MelExtractorTest, ReflectPaddingNeverRepeatsTheEdgeNorReadsOutside) {
    const struct {
        std::vector<float> samples;
        std::size_t pad;
        std::vector<float> padded;
    } rows[] = {
        {{1, 2, 3, 4, 5}, 2, {3, 2, 1, 2, 3, 4, 5, 4, 3}},
        {{7}, 2, {7, 7, 7, 7, 7}},
        {{1, 2}, 3, {2, 2, 2, 1, 2, 1, 1, 1}},
        {{1, 2, 3}, 0, {1, 2, 3}},
        {{}, 2, {0, 0, 0, 0}},
    };
    // A single sample repeats itself, and a pad longer than the clip clamps to the end samples
    // instead of reading outside. A pad of 0 copies the input, and empty input pads with zeros.
    for (const auto& row : rows) EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(row.samples, row.pad), row.padded);
}

TEST(StyleTTS2MelExtractorTest, OutputIsBandMajor) {
    // A 3 kHz tone (2 kHz on the filterbank's scale, band 43): band energies
    // differ and stay the same over time, so band m's frames are contiguous and
    // equal in the middle of the clip.
    const auto result = engineExtractor().compute(sine(3000, 4800, 0.5F));
    // 4800 samples give 4800 / 300 + 1 = 17 frames. Frames 8 and 9 lie away from the padded edges.
    ASSERT_EQ(result.frames, 17);
    for (int band = 0; band < 80; ++band) {
        const float* row = result.mel.data() + band * result.frames;
        EXPECT_NEAR(row[8], row[9], 1e-3) << band;
    }
    const float* quiet = result.mel.data();
    const float* loud = result.mel.data() + 43 * result.frames;
    // A gap of 2 on the normalised scale is 8 in natural log, a band-energy ratio of about 3000.
    EXPECT_GT(loud[8] - quiet[8], 2.0F);
}

TEST(StyleTTS2MelExtractorTest, SineMatchesAPlainDoubleComputation) {
    expectCloseToReference(sine(440, 24000, 0.5F), "440 Hz sine");
}

TEST(StyleTTS2MelExtractorTest, SpeechMatchesAPlainDoubleComputation) {
    testsupport::TemporaryFolder folder;
    const auto speech = speechClip(folder);
    // The pad and trim fix the length at 3 s × 24000 samples.
    ASSERT_EQ(speech.size(), 72000u);
    expectCloseToReference(speech, "espeak-ng speech");
}

TEST(StyleTTS2MelExtractorTest, TwoThreadsOnOneExtractorGetTheSerialResults) {
    const auto extractor = engineExtractor();
    const auto first = sine(440, 36000, 0.5F);
    const auto second = sine(2500, 30000, 0.2F);
    // Serial results come first. Each thread then computes its clip three times on the same const
    // extractor while the other runs, and the last result must match the serial one exactly.
    const auto serialFirst = extractor.compute(first).mel;
    const auto serialSecond = extractor.compute(second).mel;
    std::vector<float> threadedFirst, threadedSecond;
    std::thread one([&] {
        for (int i = 0; i < 3; ++i) threadedFirst = extractor.compute(first).mel;
    });
    std::thread two([&] {
        for (int i = 0; i < 3; ++i) threadedSecond = extractor.compute(second).mel;
    });
    one.join();
    two.join();
    EXPECT_EQ(threadedFirst, serialFirst);
    EXPECT_EQ(threadedSecond, serialSecond);
}

// Zero sizes, a negative hop and a window wider than the transform are refused. A 1000-point
// transform with hop 250 on 1000 samples still gives 1000 / 250 + 1 = 5 frames.
TEST(StyleTTS2MelExtractorTest, UnusableSizesAreRefused) {
    const struct {
        int nFFT, winLength, hopLength, nMels;
        const char* mentions;
    } rows[] = {
        {0, 0, 300, 80, "nFFT"},       {2048, 0, 300, 80, "winLength"}, {2048, 1200, 0, 80, "hopLength"},
        {2048, 1200, -1, 80, "hopLength"}, {2048, 1200, 300, 0, "nMels"}, {1024, 1200, 300, 80, "longer"},
    };
    for (const auto& row : rows) {
        try {
            // Each row must throw invalid_argument whose message names the bad size; "longer"
            // covers the 1200-sample window against a 1024-point transform.
            StyleTTS2MelExtractor(row.nFFT, row.winLength, row.hopLength, row.nMels, 16000, -4, 4, 1e-5F);
            ADD_FAILURE() << row.mentions;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(row.mentions), std::string::npos) << error.what();
        }
    }
    // A transform that is not a power of two works too.
    EXPECT_EQ(StyleTTS2MelExtractor(1000, 1000, 250, 10, 16000, -4, 4, 1e-5F).compute(sine(440, 1000, 0.5F)).frames, 5);
}
