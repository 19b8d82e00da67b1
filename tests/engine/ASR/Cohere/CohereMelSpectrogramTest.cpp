/*
 * Checks `CohereMelSpectrogram` against a double-precision `Reference` built here. The reference
 * pre-emphasises, pads by half the transform size, takes a naive DFT of each Hann-windowed frame
 * and applies a triangular mel filterbank and a log. When two or more frames hold audio it then
 * normalises each band over those frames. The other tests pin frame counting, the zeroed tail
 * frame, window centring, the pre-emphasis edge case, `padOrTruncate`, rejection of bad configs
 * and finiteness when the filterbank collapses. Random input comes from seeded generators, so the
 * front end and the reference see identical samples.
 */
#include "engine/ASR/Cohere/CohereMelSpectrogram.hpp"

#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using tessaro::CohereMelSpectrogram;

namespace {

// The base config: a 400-sample window and a 160-sample hop over 128 bands from 0 to 8000 Hz at 16
// kHz. The tests vary only pre-emphasis and the magnitude power.
CohereMelSpectrogram::Config cohereConfig(float preemph = 0.97f, float magPower = 2.0f) {
    return {16000, 400, 160, 128, 0.0f, 8000.0f, preemph, magPower, 0x1p-24f, 1e-5f};
}

// Seeded `mt19937`, so each call with the same arguments returns the same samples.
std::vector<float> noise(std::size_t count, float amplitude, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = uniform(generator);
    return samples;
}

// Two tones over a quieter noise floor, so every band holds energy well above rounding.
std::vector<float> tones(std::size_t count) {
    std::vector<float> samples = noise(count, 0.05f, 7);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] += static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * t) + 0.2 * std::sin(2 * M_PI * 3150.0 * t));
    }
    return samples;
}

// The front end in double precision: a naive DFT and the Slaney filterbank as
// written, frame by frame, then (when two or more frames hold audio) the
// per-band normalisation.
class Reference {
public:
    // Places a `winLength` Hann window centred in the 512-point transform; for 400 the offset is
    // (512 − 400) / 2 = 56.
    explicit Reference(const CohereMelSpectrogram::Config& config) : config_(config) {
        window_.assign(nFFT, 0.0);
        for (int i = 0; i < config.winLength; ++i) {
            window_[static_cast<std::size_t>((nFFT - config.winLength) / 2 + i)] =
                0.5 * (1 - std::cos(6.283185 * i / (config.winLength - 1)));
        }
        filter_ = filterbank();
    }

    // Pre-emphasis subtracts preemph × the previous sample, but only when there are at least two
    // samples; the first sample is kept as is. Samples start 256 zeros into a buffer n + 512 long.
    std::vector<std::vector<double>> logMel(const std::vector<float>& audio) const {
        const std::size_t n = audio.size();
        std::vector<double> padded(n + nFFT, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double previous = i > 0 && n >= 2 ? static_cast<double>(audio[i - 1]) : 0.0;
            padded[nFFT / 2 + i] = static_cast<double>(audio[i]) - config_.preemph * previous;
        }
        // One frame per hop plus one; for example, 16000 samples give 16000 / 160 + 1 = 101
        // frames, frame t reading 512 padded samples from t × 160.
        const std::size_t frames = n / 160 + 1;
        std::vector<std::vector<double>> mel(128, std::vector<double>(frames, 0.0));
        for (std::size_t t = 0; t < frames; ++t) {
            std::vector<double> power(nFFT / 2 + 1);
            for (std::size_t k = 0; k < power.size(); ++k) {
                double re = 0, im = 0;
                for (std::size_t j = 0; j < nFFT; ++j) {
                    const double x = padded[t * 160 + j] * window_[j];
                    // Reducing j × k modulo 512 keeps the angle within one turn, which limits
                    // rounding in cos and sin.
                    const double angle = -2 * M_PI * static_cast<double>(j * k % nFFT) / nFFT;
                    re += x * std::cos(angle);
                    im += x * std::sin(angle);
                }
                // magPower 2 gives power and 1 gives magnitude.
                power[k] = std::pow(std::sqrt(re * re + im * im), config_.magPower);
            }
            for (std::size_t m = 0; m < 128; ++m) {
                double energy = 0;
                for (std::size_t k = 0; k < power.size(); ++k) energy += filter_[m][k] * power[k];
                mel[m][t] = std::log(config_.logZeroGuard + energy);
            }
        }
        return mel;
    }

    // Normalises each band over the n / 160 valid frames, with the sample deviation (dividing by
    // valid − 1), so at least two valid frames are needed. The one frame past them is set to zero.
    std::vector<std::vector<double>> normalised(const std::vector<float>& audio) const {
        auto mel = logMel(audio);
        const std::size_t valid = audio.size() / 160;
        for (auto& band : mel) {
            const double mean = std::accumulate(band.begin(), band.begin() + static_cast<long>(valid), 0.0) / valid;
            double squares = 0;
            for (std::size_t t = 0; t < valid; ++t) squares += (band[t] - mean) * (band[t] - mean);
            const double deviation = std::sqrt(squares / (valid - 1));
            for (std::size_t t = 0; t < valid; ++t) band[t] = (band[t] - mean) / (config_.cmvnEpsilon + deviation);
            band.back() = 0;
        }
        return mel;
    }

private:
    static constexpr std::size_t nFFT = 512;

    // Linear below 1000 Hz and logarithmic above, with `melToHz` as its inverse.
    static double hzToMel(double hz) { return hz < 1000 ? hz / 66.666664 : 15 + std::log(hz / 1000) / 0.068751775; }
    static double melToHz(double mel) { return mel >= 15 ? 1000 * std::exp((mel - 15) * 0.068751775) : mel * 66.666664; }

    // 130 edges evenly spaced in mel between fMin and fMax give 128 triangles, band i rising from
    // edge i to i + 1 and falling to i + 2. Each is scaled by 2 / (upper − lower), and bin k sits
    // at 16000 × k / 512 = 31.25 × k Hz.
    std::vector<std::vector<double>> filterbank() const {
        std::vector<double> hz(130);
        const double low = hzToMel(config_.fMin);
        const double high = hzToMel(config_.fMax);
        for (std::size_t j = 0; j < hz.size(); ++j) hz[j] = melToHz(low + j * (high - low) / 129);
        std::vector<std::vector<double>> bands(128, std::vector<double>(nFFT / 2 + 1, 0.0));
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const double lower = hz[i], centre = hz[i + 1], upper = hz[i + 2];
            for (std::size_t k = 0; k < bands[i].size(); ++k) {
                const double f = 16000.0 * k / nFFT;
                if (f < lower || f > upper) continue;
                bands[i][k] = (f <= centre ? (f - lower) / (centre - lower) : (upper - f) / (upper - centre)) * 2 /
                              (upper - lower);
            }
        }
        return bands;
    }

    CohereMelSpectrogram::Config config_;
    std::vector<double> window_;
    std::vector<std::vector<double>> filter_;
};

}  // namespace

TEST(CohereMelSpectrogramTest, FrameCountsValidFramesAndTheZeroTail) {
    struct Case {
        std::size_t samples;
        std::size_t frames;
        int validFrames;
    };
    CohereMelSpectrogram front(cohereConfig());
    // Frames are samples / 160 + 1 and valid frames samples / 160; for example 479 gives 3 and 2,
    // and 560000 gives 3501 and 3500.
    for (const Case& c : std::vector<Case>{{0, 1, 0}, {1, 1, 0}, {159, 1, 0}, {160, 2, 1}, {319, 2, 1}, {479, 3, 2},
                                           {16000, 101, 100}, {560000, 3501, 3500}}) {
        SCOPED_TRACE(c.samples);
        const auto output = front.compute(noise(c.samples, 0.5f, 3));
        EXPECT_EQ(output.validFrames, c.validFrames);
        ASSERT_EQ(output.mel.size(), 128u);
        const auto valid = static_cast<std::size_t>(c.validFrames);
        for (const auto& band : output.mel) {
            ASSERT_EQ(band.size(), c.frames);
            // Every frame past the valid ones must be exactly zero, including the single frame of
            // an input under 160 samples.
            for (std::size_t t = valid; t < c.frames; ++t) ASSERT_EQ(band[t], 0.0f);
        }
        const auto& band = output.mel[40];
        if (valid == 1) {
            // One frame of audio keeps its plain log-mel value.
            EXPECT_LT(band[0], -1.0f);
        } else if (valid >= 2) {
            // With two or more valid frames, normalisation leaves each band's mean over those
            // frames near zero.
            const double mean = std::accumulate(band.begin(), band.begin() + c.validFrames, 0.0) / c.validFrames;
            EXPECT_NEAR(mean, 0.0, 1e-4);
        }
        // Padding or cutting to 3500 columns keeps at most 3500 as the feature length.
        const auto padded = CohereMelSpectrogram::padOrTruncate(output.mel, output.validFrames, 3500);
        EXPECT_EQ(padded.featureLength, std::min(c.validFrames, 3500));
        EXPECT_EQ(padded.mel.front().size(), 3500u);
    }
}

TEST(CohereMelSpectrogramTest, MatchesADoublePrecisionReferenceOnNoiseAndTones) {
    // The cases cover pre-emphasis with power and no pre-emphasis with magnitude.
    for (const auto& [preemph, magPower] : std::vector<std::pair<float, float>>{{0.97f, 2.0f}, {0.0f, 1.0f}}) {
        SCOPED_TRACE(magPower);
        CohereMelSpectrogram front(cohereConfig(preemph, magPower));
        const Reference reference(cohereConfig(preemph, magPower));
        for (const auto& audio : {noise(16000, 0.5f, 11), tones(16000)}) {
            // A 319-sample excerpt has one frame of audio, which stays unnormalised.
            for (const std::size_t start : {0u, 4000u, 12000u}) {
                const std::vector<float> excerpt(audio.begin() + start, audio.begin() + start + 319);
                const auto computed = front.compute(excerpt).mel;
                const auto expected = reference.logMel(excerpt);
                // Only frame 0 is compared for the excerpts; frame 1 is the zeroed tail.
                for (std::size_t m = 0; m < 128; ++m) ASSERT_NEAR(computed[m][0], expected[m][0], 1e-4) << m;
            }
            const auto computed = front.compute(audio).mel;
            const auto expected = reference.normalised(audio);
            for (std::size_t m = 0; m < 128; ++m) {
                // 16000 samples give 101 frames, 100 normalised plus the zero tail, checked with a
                // looser 1e-3 tolerance.
                for (std::size_t t = 0; t < 101; ++t) ASSERT_NEAR(computed[m][t], expected[m][t], 1e-3) << m << "," << t;
            }
        }
    }
}

TEST(CohereMelSpectrogramTest, AConstantBandNormalisesToZero) {
    CohereMelSpectrogram front(cohereConfig());
    // All-zero input makes every valid frame of a band equal its mean, so each value is 0 /
    // (cmvnEpsilon + 0) = 0; the epsilon keeps that denominator from being zero.
    const auto output = front.compute(std::vector<float>(16000, 0.0f));
    for (const auto& band : output.mel) {
        for (const float value : band) ASSERT_EQ(value, 0.0f);
    }
}

TEST(CohereMelSpectrogramTest, TheWindowIsCentredInTheTransform) {
    const auto hann400 = tessaro::AudioMelSpectrogram::createHannWindow(400, false);
    const CohereMelSpectrogram short_(cohereConfig());
    ASSERT_EQ(short_.nFFT(), 512);
    std::vector<float> expected(512, 0.0f);
    // Offset 56 centres 400 in 512; index 56 holds the window's first value, so the test checks 57
    // for a positive value and 55 for zero.
    std::copy(hann400.begin(), hann400.end(), expected.begin() + 56);
    EXPECT_EQ(short_.paddedWindow(), expected);
    EXPECT_GT(short_.paddedWindow()[57], 0.0f);
    EXPECT_EQ(short_.paddedWindow()[55], 0.0f);

    auto config = cohereConfig();
    config.winLength = 512;
    const CohereMelSpectrogram full(config);
    EXPECT_EQ(full.nFFT(), 512);
    // A 512-sample window fills the transform with no padding, and 257 samples still need a
    // 512-point transform.
    EXPECT_EQ(full.paddedWindow(), tessaro::AudioMelSpectrogram::createHannWindow(512, false));
    config.winLength = 257;
    EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), 512);
    config.winLength = 1;
    // A one-sample window gives a one-point transform holding a zero.
    EXPECT_EQ(CohereMelSpectrogram(config).paddedWindow(), std::vector<float>{0.0f});
}

TEST(CohereMelSpectrogramTest, PreEmphasisNeedsACoefficientAndTwoSamples) {
    // Hop 1 keeps the single sample's frame as a plain log-mel frame.
    auto config = cohereConfig(0.97f);
    config.hopLength = 1;
    CohereMelSpectrogram emphasised(config);
    config.preemph = 0.0f;
    CohereMelSpectrogram plain(config);
    // With one sample there is no previous value, so the coefficient has no effect; with hop 1
    // that input has one valid frame and stays unnormalised.
    EXPECT_EQ(emphasised.compute(std::vector<float>{0.25f}).mel, plain.compute(std::vector<float>{0.25f}).mel);
    const std::vector<float> two{0.25f, 0.5f};
    EXPECT_NE(emphasised.compute(two).mel, plain.compute(two).mel);
}

TEST(CohereMelSpectrogramTest, ValidFrameCount) {
    const CohereMelSpectrogram front(cohereConfig());
    // Negative sample counts give zero, and otherwise the result is samples / 160, rounded down
    // (479 gives 2).
    EXPECT_EQ(front.validFrameCount(-5), 0);
    EXPECT_EQ(front.validFrameCount(479), 2);
    EXPECT_EQ(front.validFrameCount(560000), 3500);
}

TEST(CohereMelSpectrogramTest, PadOrTruncate) {
    // Empty input stays empty with feature length 0, whatever length was passed.
    const auto empty = CohereMelSpectrogram::padOrTruncate({}, 7, 3500);
    EXPECT_TRUE(empty.mel.empty());
    EXPECT_EQ(empty.featureLength, 0);

    const std::vector<std::vector<float>> mel{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    // Cutting to 3 columns also lowers the feature length from 5 to 3.
    const auto cut = CohereMelSpectrogram::padOrTruncate(mel, 5, 3);
    EXPECT_EQ(cut.mel, (std::vector<std::vector<float>>{{1, 2, 3}, {6, 7, 8}}));
    EXPECT_EQ(cut.featureLength, 3);

    // Padding adds zero columns and keeps the given feature length of 4, without recounting the
    // columns.
    const auto extended = CohereMelSpectrogram::padOrTruncate(mel, 4, 7);
    EXPECT_EQ(extended.mel, (std::vector<std::vector<float>>{{1, 2, 3, 4, 5, 0, 0}, {6, 7, 8, 9, 10, 0, 0}}));
    EXPECT_EQ(extended.featureLength, 4);

    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate(mel, 5, 5).mel, mel);
}

TEST(CohereMelSpectrogramTest, RefusesWhatCannotWork) {
    using Config = CohereMelSpectrogram::Config;
    // Each case spoils one field, and the constructor must throw `invalid_argument` with that
    // field's name in its message.
    const std::vector<std::pair<std::string, void (*)(Config&)>> cases{
        {"hopLength", [](Config& c) { c.hopLength = 0; }},
        {"nMels", [](Config& c) { c.nMels = -1; }},
        {"winLength", [](Config& c) { c.winLength = (1 << 24) + 1; }},
        {"fMin", [](Config& c) { c.fMin = std::numeric_limits<float>::quiet_NaN(); }},
        {"fMax", [](Config& c) { c.fMax = std::numeric_limits<float>::infinity(); }},
        {"preemph", [](Config& c) { c.preemph = std::numeric_limits<float>::quiet_NaN(); }},
        {"magPower", [](Config& c) { c.magPower = -std::numeric_limits<float>::infinity(); }},
        {"logZeroGuard", [](Config& c) { c.logZeroGuard = std::numeric_limits<float>::quiet_NaN(); }},
        {"cmvnEpsilon", [](Config& c) { c.cmvnEpsilon = std::numeric_limits<float>::infinity(); }},
    };
    for (const auto& [field, spoil] : cases) {
        Config config = cohereConfig();
        spoil(config);
        try {
            CohereMelSpectrogram front(config);
            ADD_FAILURE() << field << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
        }
    }
}

TEST(CohereMelSpectrogramTest, CollapsedBandsStayFinite) {
    auto config = cohereConfig();
    // With fMin equal to fMax every filter edge coincides and each triangle has zero width. The
    // weights and the output must still come out finite.
    config.fMin = 1000.0f;
    config.fMax = 1000.0f;
    CohereMelSpectrogram front(config);
    for (const auto& band : front.melFilter()) {
        for (const float weight : band) ASSERT_TRUE(std::isfinite(weight));
    }
    for (const auto& band : front.compute(tones(1600)).mel) {
        for (const float value : band) ASSERT_TRUE(std::isfinite(value));
    }
}
