/*
 * Tests DudevaRerV3NativeSource. It turns an F0 curve into an excitation waveform of 300 samples
 * per frame. It turns a waveform into 11 magnitude rows followed by 11 phase rows, using nine
 * weights, a bias and two 220-entry bases read from JSON. literalWaveform restates the excitation
 * in its exact float operation order for bit-for-bit checks, and referenceSpectrum restates the
 * transform in double precision for tolerance checks. The other tests probe single frequencies,
 * silence, voicing, edge frames, input limits and broken parameter files.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3NativeSource.hpp"

#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "tests/support/KokoroV3Release.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <system_error>
#include <thread>

using tessaro::DudevaRerV3Error;
using tessaro::DudevaRerV3NativeSource;
using testsupport::KokoroV3Release;

namespace {

// Float pi, compared exactly against float phases in the edge-bin test.
constexpr float pi = std::numbers::pi_v<float>;

// k counts from 1, so k = 4 sets index 3 of the nine weights.
std::vector<float> onlyHarmonic(int k) {
    std::vector<float> weights(9, 0.0f);
    weights[static_cast<std::size_t>(k - 1)] = 1.0f;
    return weights;
}

// |X(f)| * 2 / N of the samples at `hertz`, at 24 kHz.
double amplitudeAt(const std::vector<float>& samples, double hertz) {
    // Computes one DFT term at an arbitrary frequency. The 2/N scale makes a sinusoid of amplitude
    // A that fits a whole number of cycles read as about A.
    std::complex<double> sum;
    for (std::size_t t = 0; t < samples.size(); ++t) {
        sum += static_cast<double>(samples[t]) * std::polar(1.0, -2 * std::numbers::pi * hertz * static_cast<double>(t) / 24000);
    }
    return 2 * std::abs(sum) / static_cast<double>(samples.size());
}

// Folds an angle into [-pi, pi] so that phases compare modulo a full turn.
double wrapped(double angle) { return std::remainder(angle, 2 * std::numbers::pi); }

// The excitation exactly as written down: whole arrays per harmonic, one
// sample at a time, in the fixed operation order.
std::vector<float> literalWaveform(const DudevaRerV3NativeSource::Parameters& parameters, const std::vector<float>& f0) {
    // Every sample starts at the bias. Each harmonic then adds its weighted term, and tanh is
    // applied only after all nine have been added.
    const std::size_t n = f0.size();
    std::vector<float> out(300 * n, parameters.linearBias);
    for (std::size_t k = 1; k <= 9; ++k) {
        std::vector<float> frames(n);
        double accumulator = 0;
        for (std::size_t l = 0; l < n; ++l) {
            const float r = (f0[l] * static_cast<float>(k)) / 24000.0f;
            float s = 0;
            // Summing r 300 times and then dividing by 300 fixes the float rounding that the
            // tested code must match bit for bit. The double accumulator holds the running
            // per-frame phase.
            for (int step = 0; step < 300; ++step) s = r + s;
            accumulator = accumulator + static_cast<double>(s / 300.0f);
            frames[l] = static_cast<float>(accumulator) * 6.283185f * 300.0f;
        }
        for (std::size_t t = 0; t < out.size(); ++t) {
            // Maps sample t to a fractional frame position with a scale of 1/300 in float. Sample
            // 149 lands just below 0 and is clamped to 0; sample 449 lands at about 0.998, between
            // frames 0 and 1.
            float x = (static_cast<float>(t) + 0.5f) * 0.0033333334f - 0.5f;
            // Clamping to n - 1 before flooring keeps i in range, and the upper neighbour is
            // clamped again at the last frame.
            x = std::min(x, static_cast<float>(n - 1));
            if (x < 0) x = 0;
            const auto i = static_cast<std::size_t>(x);
            const float w = x - static_cast<float>(i);
            const float phase = (1 - w) * frames[i] + w * frames[std::min(i + 1, n - 1)];
            // Voicing comes from the sample's own frame with a strict threshold, so an F0 of
            // exactly 10 is unvoiced.
            const float v = f0[t / 300] > 10.0f ? 1.0f : 0.0f;
            // When v is 0, the added term reduces to the weight times 0.033333335 times 0.01,
            // which is what the noise-floor test sums.
            const float c = (v * 0.003f + (1 - v) * 0.033333335f) * 0.01f;
            out[t] = out[t] + parameters.linearWeights[k - 1] * (c + v * (std::sin(phase) * 0.1f));
        }
    }
    for (float& value : out) value = std::tanh(value);
    return out;
}

// Magnitudes and phases of the frames on the bases, in double precision.
std::vector<double> referenceSpectrum(const DudevaRerV3NativeSource::Parameters& parameters,
                                      const std::vector<float>& samples) {
    const std::size_t count = samples.size();
    // With 10 samples this gives 10 / 5 + 1 = 3 frames.
    const std::size_t frames = count / 5 + 1;
    std::vector<double> out(22 * frames);
    for (std::size_t c = 0; c < frames; ++c) {
        for (std::size_t bin = 0; bin < 11; ++bin) {
            double re = 0;
            double im = 0;
            for (std::size_t j = 0; j < 20; ++j) {
                const std::size_t padded = j + 5 * c;
                // Frame c reads samples 5c - 10 through 5c + 9. It repeats the first sample before
                // the start and the last sample after the end.
                const double sample = samples[padded < 10 ? 0 : std::min(padded - 10, count - 1)];
                re += parameters.realBasis[bin * 20 + j] * sample;
                im += parameters.imagBasis[bin * 20 + j] * sample;
            }
            // Dropping the imaginary part of bins 0 and 10 leaves their phase at 0 or pi only.
            if (bin == 0 || bin == 10) im = 0;
            // The 1e-14 term keeps magnitudes positive: silence gives sqrt(1e-14) = 1e-7 and a
            // phase of atan2(0, 0) = 0.
            out[bin * frames + c] = std::sqrt(im * im + re * re + 1e-14);
            // Rows 0 to 10 hold magnitudes and rows 11 to 21 hold phases, each row being frames
            // long.
            out[(11 + bin) * frames + c] = std::atan2(im, re);
        }
    }
    return out;
}

// Returns the thrown DudevaRerV3Error so that tests can compare it whole; other exception types
// pass through. If nothing is thrown the test fails, and the fallback only satisfies the return
// type.
DudevaRerV3Error errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const DudevaRerV3Error& error) {
        return error;
    }
    ADD_FAILURE() << "no DudevaRerV3Error";
    return DudevaRerV3Error::invalidInput("");
}

}  // namespace

TEST(DudevaRerV3NativeSource, ExcitationPeaksAtTheWeightedHarmonic) {
    // A whole second makes each harmonic at 200k Hz complete a whole number of cycles, so
    // amplitudeAt can isolate it.
    const std::vector<float> f0(80, 200.0f);  // one second
    for (int k : {1, 4, 9}) {
        const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson(onlyHarmonic(k), 0.0f));
        const auto samples = source.waveform(f0);
        ASSERT_EQ(samples.size(), 24000u);
        const double peak = amplitudeAt(samples, 200.0 * k);
        // With a single weight of 1 and zero bias, each sample is tanh(0.1 sin), whose fundamental
        // is just under 0.1.
        EXPECT_NEAR(peak, 0.1, 0.002) << "harmonic " << k;
        for (int other = 1; other <= 9; ++other) {
            if (other != k) {
                EXPECT_LT(amplitudeAt(samples, 200.0 * other), 0.01) << k << " at " << other;
            }
        }
    }
}

TEST(DudevaRerV3NativeSource, DftBasesGiveMagnitudeAndPhaseOfSinusoids) {
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson());
    const std::size_t count = 400;
    const std::size_t frames = count / 5 + 1;
    for (int bin = 1; bin <= 9; ++bin) {
        const double amplitude = 0.5;
        const double offset = 0.3 * bin;
        std::vector<float> samples(count);
        for (std::size_t t = 0; t < count; ++t) {
            // Bin cycles per 20 samples fill the window exactly, so the bin reads 20 * 0.5 / 2 =
            // 5. Its phase is the offset advanced to the frame's first sample.
            samples[t] = static_cast<float>(amplitude * std::cos(2 * std::numbers::pi * bin * static_cast<double>(t) / 20 + offset));
        }
        const auto spectrum = source.spectrum(samples);
        ASSERT_EQ(spectrum.size(), 22 * frames);
        // Frames clear of the edge padding: frame c starts at sample 5c - 10.
        for (std::size_t c = 2; c + 2 < frames; ++c) {
            const double start = 5.0 * static_cast<double>(c) - 10;
            EXPECT_NEAR(spectrum[static_cast<std::size_t>(bin) * frames + c], 10 * amplitude, 1e-4) << bin << " " << c;
            const double expected = offset + 2 * std::numbers::pi * bin * start / 20;
            const double phase = spectrum[(11 + static_cast<std::size_t>(bin)) * frames + c];
            EXPECT_NEAR(wrapped(phase - expected), 0.0, 1e-4) << bin << " " << c;
        }
    }
}

TEST(DudevaRerV3NativeSource, OneCurveGivesTheSameBitsTwiceAndOnTwoThreads) {
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson({0.3f, -0.2f, 0.1f, 0.05f, 0.4f, -0.1f, 0.2f, 0.0f, 0.7f}, 0.01f));
    std::vector<float> f0;
    // Every 37th frame is 0 and so unvoiced, while the rest rise, so both voicing branches are
    // used.
    for (int frame = 0; frame < 400; ++frame) f0.push_back(frame % 37 == 0 ? 0.0f : 90.0f + 0.73f * static_cast<float>(frame));
    const auto compute = [&] { return source.spectrum(source.waveform(f0)); };
    const auto first = compute();
    std::vector<float> left;
    std::vector<float> right;
    std::thread a([&] { left = compute(); });
    std::thread b([&] { right = compute(); });
    a.join();
    b.join();
    const auto again = compute();
    for (const std::vector<float>* other : std::vector<const std::vector<float>*>{&left, &right, &again}) {
        ASSERT_EQ(other->size(), first.size());
        // memcmp requires identical bits, so any difference between threads or calls in rounding
        // or summation order fails here.
        EXPECT_EQ(std::memcmp(other->data(), first.data(), first.size() * sizeof(float)), 0);
    }
}

TEST(DudevaRerV3NativeSource, OneFrameHoldsItsPhaseThroughout) {
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson());
    // A single frame clamps every position to frame 0, so phase and voicing are the same for all
    // 300 samples.
    const auto samples = source.waveform(std::vector<float>{440.0f});
    ASSERT_EQ(samples.size(), 300u);
    for (float sample : samples) EXPECT_EQ(sample, samples.front());
}

TEST(DudevaRerV3NativeSource, UnvoicedCurveGivesTheNoiseFloorConstant) {
    const std::vector<float> weights{0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 1.0f, 2.0f, 0.0f, -1.0f};
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson(weights, 0.2f));
    float sum = 0;
    for (float weight : weights) sum += weight;
    // Every F0 here is at most 10 (negative values included), so v is 0 throughout and each sample
    // equals this one value.
    const float expected = std::tanh(0.2f + 0.033333335f * 0.01f * sum);
    for (float sample : source.waveform(std::vector<float>{10.0f, 0.0f, 3.5f, -20.0f})) EXPECT_NEAR(sample, expected, 1e-7);
}

TEST(DudevaRerV3NativeSource, RejectsF0CurvesOutOfRange) {
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson());
    // Empty, 4001 frames, NaN and infinity all fail with one message; 4000 frames is accepted and
    // gives 4000 * 300 samples.
    const std::vector<std::vector<float>> curves{{},
                                                 std::vector<float>(4001, 100.0f),
                                                 {100.0f, std::numeric_limits<float>::quiet_NaN()},
                                                 {std::numeric_limits<float>::infinity()}};
    for (const auto& curve : curves) {
        EXPECT_EQ(errorOf([&] { source.waveform(curve); }),
                  DudevaRerV3Error::invalidInput("Expected 1...4000 finite F0 frames"));
    }
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 100.0f)).size(), 1'200'000u);
}

TEST(DudevaRerV3NativeSource, SpectrumFrameCountsAndEdges) {
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson());
    // After edge padding, the one frame's window is 20 copies of the single sample.
    const auto one = source.spectrum(std::vector<float>{0.25f});
    ASSERT_EQ(one.size(), 22u);
    EXPECT_NEAR(one[0], 20 * 0.25f, 1e-5);  // bin 0 of 20 copies
    for (int bin = 1; bin <= 10; ++bin) EXPECT_LT(one[static_cast<std::size_t>(bin)], 1e-5);
    // count / 5 + 1 frames: 4 samples give 1 frame and 5 give 2, so the output grows by 22 values
    // per frame.
    EXPECT_EQ(source.spectrum(std::vector<float>(4, 1.0f)).size(), 22u);
    EXPECT_EQ(source.spectrum(std::vector<float>(5, 1.0f)).size(), 44u);
}

TEST(DudevaRerV3NativeSource, SilenceGivesTheMagnitudeFloorAndZeroPhase) {
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson());
    // 50 samples give 11 frames.
    const auto spectrum = source.spectrum(std::vector<float>(50, 0.0f));
    ASSERT_EQ(spectrum.size(), 22u * 11);
    for (std::size_t index = 0; index < 11 * 11; ++index) EXPECT_NEAR(spectrum[index], 1e-7, 1e-9);
    for (std::size_t index = 11 * 11; index < spectrum.size(); ++index) EXPECT_EQ(spectrum[index], 0.0f);
}

TEST(DudevaRerV3NativeSource, EdgeBinPhasesIgnoreTheirImaginaryBasis) {
    auto document = nlohmann::json::parse(KokoroV3Release::nativeSourceJson());
    // Rows 0 and 10 of imag_basis (indices 0 to 19 and 200 to 219) get values that would move the
    // phase if they were used.
    for (std::size_t j = 0; j < 20; ++j) {
        document["imag_basis"][j] = 0.37 * static_cast<double>(j) - 2;
        document["imag_basis"][200 + j] = 1.5 - 0.11 * static_cast<double>(j);
    }
    const auto source = DudevaRerV3NativeSource::fromJson(document.dump());
    std::vector<float> samples;
    for (int t = 0; t < 300; ++t) samples.push_back(std::sin(0.37f * static_cast<float>(t)) - 0.1f);
    const auto spectrum = source.spectrum(samples);
    // 300 / 5 + 1 = 61 frames; rows 11 and 21 are the phases of bins 0 and 10.
    const std::size_t frames = 61;
    for (std::size_t row : {11u, 21u}) {
        for (std::size_t c = 0; c < frames; ++c) {
            const float phase = spectrum[row * frames + c];
            EXPECT_TRUE(phase == 0.0f || phase == pi) << row << " " << c << " " << phase;
        }
    }
}

TEST(DudevaRerV3NativeSource, RejectsNonFiniteWaveforms) {
    const auto source = DudevaRerV3NativeSource::fromJson(KokoroV3Release::nativeSourceJson());
    for (const auto& samples : std::vector<std::vector<float>>{{}, {0.0f, std::numeric_limits<float>::quiet_NaN()}, {-std::numeric_limits<float>::infinity()}}) {
        EXPECT_EQ(errorOf([&] { source.spectrum(samples); }), DudevaRerV3Error::invalidInput("Expected finite nonempty waveform"));
    }
}

TEST(DudevaRerV3NativeSource, RejectsBrokenParameterFiles) {
    const auto valid = nlohmann::json::parse(KokoroV3Release::nativeSourceJson());
    // Each edit breaks exactly one rule: nine weights, exactly 220 entries per basis, and values
    // that fit a float.
    const std::vector<std::function<void(nlohmann::json&)>> breaks{
        [](nlohmann::json& document) { document["linear_weights"].erase(8); },
        [](nlohmann::json& document) { document["real_basis"].erase(219); },
        [](nlohmann::json& document) { document["imag_basis"].push_back(0.0); },
        [](nlohmann::json& document) { document["linear_bias"] = 1e39; },
        [](nlohmann::json& document) { document["real_basis"][5] = -1e39; },
    };
    for (const auto& edit : breaks) {
        auto document = valid;
        edit(document);
        EXPECT_EQ(errorOf([&] { DudevaRerV3NativeSource::fromJson(document.dump()); }),
                  DudevaRerV3Error::invalidInput("Invalid native source parameters"))
            << document.dump().substr(0, 80);
    }
}

TEST(DudevaRerV3NativeSource, DecodingAndReadErrorsPassUnchanged) {
    auto missing = nlohmann::json::parse(KokoroV3Release::nativeSourceJson());
    missing.erase("imag_basis");
    // A missing key surfaces as the JSON library's out_of_range, not as invalidInput.
    EXPECT_THROW(DudevaRerV3NativeSource::fromJson(missing.dump()), nlohmann::json::out_of_range);
    // JSON has no NaN: a NaN bias cannot be written other than as something that fails to decode.
    std::string nanBias = KokoroV3Release::nativeSourceJson();
    // 17 characters cover the quoted key, the colon and 0.0, so only that pair is replaced.
    nanBias.replace(nanBias.find("\"linear_bias\":0.0"), 17, "\"linear_bias\":NaN");
    EXPECT_THROW(DudevaRerV3NativeSource::fromJson(nanBias), nlohmann::json::parse_error);
    std::string overflowingBias = KokoroV3Release::nativeSourceJson();
    overflowingBias.replace(overflowingBias.find("\"linear_bias\":0.0"), 17, "\"linear_bias\":1e400");
    // 1e400 is beyond double range, so the JSON parser rejects it before the source sees any
    // value.
    EXPECT_THROW(DudevaRerV3NativeSource::fromJson(overflowingBias), nlohmann::json::parse_error);
    const testsupport::TemporaryFolder folder;
    // Reading a missing file fails with std::system_error; the written file then loads through the
    // same path constructor.
    EXPECT_THROW(DudevaRerV3NativeSource{folder / "native-source.json"}, std::system_error);
    const auto file = folder.write("native-source.json", KokoroV3Release::nativeSourceJson());
    EXPECT_EQ(DudevaRerV3NativeSource(file).parameters().realBasis.size(), 220u);
}

TEST(DudevaRerV3NativeSource, ExcitationFollowsTheFixedArithmeticBitForBit) {
    const auto source = DudevaRerV3NativeSource::fromJson(
        KokoroV3Release::nativeSourceJson({0.3f, -0.2f, 0.1f, 0.05f, 0.4f, -0.1f, 0.2f, 0.0f, 0.7f}, 0.01f));
    std::vector<float> speech;
    for (int frame = 0; frame < 700; ++frame) {
        // Within every 41 frames the first 6 are 0; the rest swing between 95 and 255 Hz.
        speech.push_back(frame % 41 < 6 ? 0.0f : 95.0f + 160.0f * std::sin(0.021f * static_cast<float>(frame)) *
                                                                std::sin(0.021f * static_cast<float>(frame)));
    }
    const std::vector<std::vector<float>> curves{
        {440.0f}, {10.0f, 10.5f}, {0.0f, 220.0f, 0.0f}, {3999.0f, 1e-3f, 180.0f, 180.0f}, speech};
    for (const auto& f0 : curves) {
        const auto expected = literalWaveform(source.parameters(), f0);
        const auto samples = source.waveform(f0);
        ASSERT_EQ(samples.size(), expected.size());
        EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size() * sizeof(float)), 0) << f0.size() << " frames";
    }
}

TEST(DudevaRerV3NativeSource, SpectrumMatchesTheTransformAcrossLengths) {
    auto document = nlohmann::json::parse(KokoroV3Release::nativeSourceJson());
    // Bases with no DFT structure make the check test the transform itself, not properties of one
    // basis.
    for (std::size_t index = 0; index < 220; ++index) {
        document["real_basis"][index] = std::sin(1.7 * static_cast<double>(index)) * 0.4;
        document["imag_basis"][index] = std::cos(0.9 * static_cast<double>(index) + 0.3) * 0.4;
    }
    const auto source = DudevaRerV3NativeSource::fromJson(document.dump());
    // Frame counts around several hundred frames, short ones and the edges.
    for (std::size_t count : {1u, 4u, 5u, 19u, 1279u, 1280u, 1281u, 2562u, 6003u}) {
        std::vector<float> samples(count);
        for (std::size_t t = 0; t < count; ++t) {
            samples[t] = 0.8f * std::sin(0.37f * static_cast<float>(t)) - 0.1f * std::cos(0.011f * static_cast<float>(t));
        }
        const auto expected = referenceSpectrum(source.parameters(), samples);
        const auto spectrum = source.spectrum(samples);
        ASSERT_EQ(spectrum.size(), expected.size()) << count;
        const std::size_t frames = count / 5 + 1;
        for (std::size_t c = 0; c < frames; ++c) {
            for (std::size_t bin = 0; bin < 11; ++bin) {
                const double magnitude = expected[bin * frames + c];
                // The tolerance is absolute near zero and relative for large magnitudes.
                ASSERT_NEAR(spectrum[bin * frames + c], magnitude, 1e-5 * (1 + magnitude)) << count << " " << bin << " " << c;
                if (magnitude < 0.05) continue;  // a phase of little more than rounding noise
                const double phase = spectrum[(11 + bin) * frames + c];
                ASSERT_NEAR(wrapped(phase - expected[(11 + bin) * frames + c]), 0.0, 1e-4) << count << " " << bin << " " << c;
            }
        }
    }
}

TEST(DudevaRerV3NativeSource, PhasesFollowAtan2InEveryQuadrant) {
    // A constant waveform of ones makes each bin's parts the sums of its basis rows.
    const std::vector<std::pair<float, float>> parts{{1.0f, 1.0f},   {-1.0f, 1.0f},  {-1.0f, -1.0f}, {1.0f, -1.0f},
                                                     {0.0f, 2.0f},   {0.0f, -2.0f},  {-3.0f, 0.5f},  {0.2f, -5.0f},
                                                     {2.0f, -1e-3f}};
    auto document = nlohmann::json::parse(KokoroV3Release::nativeSourceJson());
    for (std::size_t bin = 1; bin <= parts.size(); ++bin) {
        for (std::size_t j = 0; j < 20; ++j) {
            // Each of the 20 entries is a twentieth of its part, so a window of ones sums back to
            // exactly re and im.
            document["real_basis"][bin * 20 + j] = parts[bin - 1].first / 20;
            document["imag_basis"][bin * 20 + j] = parts[bin - 1].second / 20;
        }
    }
    const auto source = DudevaRerV3NativeSource::fromJson(document.dump());
    const auto spectrum = source.spectrum(std::vector<float>(10, 1.0f));
    // 10 samples give 3 frames, each window full of ones after edge padding.
    const std::size_t frames = 3;
    for (std::size_t bin = 1; bin <= parts.size(); ++bin) {
        const auto [re, im] = parts[bin - 1];
        for (std::size_t c = 0; c < frames; ++c) {
            EXPECT_NEAR(spectrum[(11 + bin) * frames + c], std::atan2(im, re), 1e-5) << re << " " << im;
            EXPECT_NEAR(spectrum[bin * frames + c], std::hypot(re, im), 2e-5) << re << " " << im;
        }
    }
}
