/*
 * Checks the mel-spectrogram extractor against two home-made oracles: a slow double-precision
 * reference, which agrees within a tolerance, and a single-precision padded-signal version, which
 * must agree bit for bit. The other tests pin down frame counts, padding to a frame multiple,
 * chunked pre-emphasis, reuse of a result buffer, and the two output layouts. They also cover the
 * window and filterbank coefficients, instruction-set independence, how non-finite samples spread,
 * and which constructor arguments are refused. Frame-major results index as frame * mels + band;
 * mel-major results index as frame + numFrames * band.
 */
#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "platform/dsp/InstructionSet.hpp"
#include "platform/dsp/NaturalLog.hpp"
#include "platform/dsp/RealFft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <numbers>
#include <random>
#include <stdexcept>

namespace {

using tessaro::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::PaddingMode;

// Builds a deterministic signal from a 220 Hz and a 3100 Hz sine at a 16 kHz rate plus Gaussian
// noise, so one seed always gives the same samples.
std::vector<float> testAudio(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 3100 * t)) + noise(rng);
    }
    return audio;
}

// A direct double-precision implementation of the default front end
// (centre padding, pre-emphasis, symmetric Hann, Slaney mel, additive floor).
std::vector<double> referenceFrameMajor(const std::vector<float>& audio, int nMels) {
    // Uses the extractor's default settings: a 512-point transform, hop 160, a 400-sample window,
    // and a 16 kHz rate.
    const int n = 512, hop = 160, win = 400, rate = 16000;
    const double preemph = 0.97, floor = std::ldexp(1.0, -24);
    std::vector<double> padded(audio.size() + n, 0.0);
    // Centre padding puts n/2 = 256 zeros on each side. Pre-emphasis gives the first sample no
    // predecessor, so nothing is subtracted from it.
    for (std::size_t i = 0; i < audio.size(); ++i) padded[n / 2 + i] = audio[i] - (i ? preemph * audio[i - 1] : 0.0);
    const auto hzToMel = [](double hz) {
        // Slaney scale: the scale is linear below 1000 Hz at 200/3 Hz per mel and logarithmic
        // above it.
        const double fsp = 200.0 / 3.0, logstep = std::log(6.4) / 27.0;
        return hz < 1000 ? hz / fsp : 1000 / fsp + std::log(hz / 1000) / logstep;
    };
    const auto melToHz = [](double mel) {
        const double fsp = 200.0 / 3.0, logstep = std::log(6.4) / 27.0, minLog = 1000 / fsp;
        return mel < minLog ? mel * fsp : 1000 * std::exp((mel - minLog) * logstep);
    };
    std::vector<double> edges(nMels + 2);
    // nMels + 2 edges are spaced evenly in mel from 0 to 8000 Hz; band b uses edges b, b+1 and
    // b+2.
    for (int i = 0; i < nMels + 2; ++i) edges[i] = melToHz(hzToMel(8000) * i / (nMels + 1));
    // Counts whole windows in the padded signal. For 4000 samples, (4000 + 112) / 160 = 25 after
    // truncation, plus 1 gives 26 frames.
    const int frames = static_cast<int>((audio.size() + n - win) / hop + 1);
    std::vector<double> out;
    for (int f = 0; f < frames; ++f) {
        std::vector<double> power(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < win; ++j) {
                // Offsets the window by (n - win) / 2 = 56 so it sits centred in the 512-point
                // frame. A sample past the padded end stops the sum, as a zero would.
                const std::size_t s = static_cast<std::size_t>(f * hop + (n - win) / 2 + j);
                if (s >= padded.size()) break;
                // Symmetric Hann divides by win - 1, so both end points are exactly zero.
                const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / (win - 1));
                // The phase uses the sample's position in the n-point frame, not j, so each term
                // equals a bin of an FFT over the zero-filled frame.
                const double a = -2 * std::numbers::pi * k * ((n - win) / 2 + j) / n;
                re += padded[s] * w * std::cos(a);
                im += padded[s] * w * std::sin(a);
            }
            power[k] = re * re + im * im;
        }
        for (int b = 0; b < nMels; ++b) {
            double mel = 0;
            for (int k = 0; k <= n / 2; ++k) {
                const double hz = static_cast<double>(rate) * k / n;
                const double lo = edges[b], c = edges[b + 1], hi = edges[b + 2];
                // The triangle rises from lo to the centre and falls to hi; the 2 / (hi - lo)
                // factor on the next line gives each band unit area in Hz.
                const double w = hz >= lo && hz < c ? (hz - lo) / (c - lo) : hz >= c && hz <= hi ? (hi - hz) / (hi - c) : 0;
                mel += 2 / (hi - lo) * w * power[k];
            }
            out.push_back(std::log(mel + floor));
        }
    }
    return out;
}

TEST(AudioMelSpectrogramTest, AgreesWithDoublePrecisionReference) {
    AudioMelSpectrogram extractor(16000, 80);
    const auto audio = testAudio(4000);
    const auto result = extractor.computeFlatTransposed(audio);
    const auto reference = referenceFrameMajor(audio, 80);
    ASSERT_EQ(result.melLength, 26);
    ASSERT_EQ(result.mel.size(), reference.size());
    double worst = 0;
    // Both sides are frame-major, so the same flat index compares the same frame and band.
    for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::fabs(result.mel[i] - reference[i]));
    // Natural-log values; 1e-3 is a 0.1% relative error in the band energy.
    EXPECT_LT(worst, 1e-3);
}

// The frame-major features computed the plain way, in single precision with
// the same operations: the whole padded, pre-emphasised signal built first,
// then every frame windowed from it.
std::vector<float> paddedSignalFeatures(const AudioMelSpectrogram& extractor, int nFFT, int hop, float preemph,
                                        float logFloor, AudioMelSpectrogram::LogFloorMode floorMode,
                                        const std::vector<float>& audio, float last, Mode mode, std::int64_t frames,
                                        bool emphasise) {
    // Only centre mode pads; prePadded takes the audio as already padded.
    const std::size_t offset = mode == Mode::center ? static_cast<std::size_t>(nFFT / 2) : 0;
    std::vector<float> padded(audio.size() + 2 * offset, 0.0f);
    if (emphasise) {
        // The first sample's predecessor is the caller's last sample from the previous chunk, so
        // pre-emphasis carries across chunks.
        padded[offset] = audio[0] - last * preemph;
        // The order of the multiply and add fixes the float rounding, and the comparison that uses
        // this oracle is bit for bit.
        for (std::size_t t = 1; t < audio.size(); ++t) padded[offset + t] = audio[t - 1] * -preemph + audio[t];
    } else {
        std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    const auto& window = extractor.getHannWindow();
    const auto& bank = extractor.getFilterbank();
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    platform::dsp::RealFft fft(static_cast<std::size_t>(nFFT));
    std::vector<float> out;
    for (std::int64_t i = 0; i < frames; ++i) {
        std::vector<float> frame(static_cast<std::size_t>(nFFT), 0.0f), re(bins), im(bins);
        // Centres a window shorter than the transform, for example (512 - 400) / 2 = 56.
        const std::size_t windowOffset = (static_cast<std::size_t>(nFFT) - window.size()) / 2;
        const std::size_t s = static_cast<std::size_t>(i * hop) + windowOffset;
        // Stops at the padded end, so frames requested past the signal are windowed from zeros.
        for (std::size_t j = 0; j < window.size() && s + j < padded.size(); ++j) {
            frame[windowOffset + j] = padded[s + j] * window[j];
        }
        fft.forward(frame.data(), re.data(), im.data());
        for (const auto& row : bank) {
            float mel = 0.0f;
            for (std::size_t k = 0; k < bins; ++k) {
                const float power = re[k] * re[k] + im[k] * im[k];
                // Skipping zero weights means a bin outside the band adds nothing, even when its
                // power is infinite (0 times infinity would be NaN).
                if (row[k] != 0.0f) mel += row[k] * power;
            }
            // The additive mode adds the floor to the band energy; the clamped mode raises the
            // energy to at least the floor.
            float value = floorMode == AudioMelSpectrogram::LogFloorMode::additive ? mel + logFloor : std::max(mel, logFloor);
            // Uses the platform logarithm rather than std::log; under a bit-for-bit comparison,
            // any difference in log rounding would fail.
            platform::dsp::naturalLog(&value, &value, 1);
            out.push_back(value);
        }
    }
    return out;
}

TEST(AudioMelSpectrogramTest, FeaturesEqualThoseOfTheWholePaddedSignalBitForBit) {
    using Floor = AudioMelSpectrogram::LogFloorMode;
    struct Config {
        int rate, mels, nFFT, hop, win;
        float preemph;
        float logFloor;
        Floor floor;
        bool periodic;
    };
    // The configurations vary the window: shorter than the transform, equal to it, or odd (97).
    // They also cover a zero pre-emphasis coefficient, both floor modes and both window kinds.
    const Config configs[] = {
        {16000, 128, 512, 160, 400, 0.97f, 0x1p-24f, Floor::additive, false},
        {8000, 23, 200, 80, 200, 0.0f, 1e-10f, Floor::clamped, true},
        {16000, 40, 256, 100, 97, 0.5f, 1e-5f, Floor::additive, false},
    };
    for (const auto& c : configs) {
        AudioMelSpectrogram extractor(c.rate, c.mels, c.nFFT, c.hop, c.win, c.preemph, 1, c.logFloor, c.floor,
                                      c.periodic);
        for (std::size_t length : {std::size_t{1}, std::size_t{97}, std::size_t{399}, std::size_t{1234},
                                   std::size_t{16100}}) {
            const auto audio = testAudio(length, static_cast<unsigned>(length));
            for (Mode mode : {Mode::center, Mode::prePadded}) {
                // prePadded mode counts against nFFT rather than the window, and truncation goes
                // toward zero. With nFFT 512, 400 samples give (400 - 512) / 160 + 1 = 1 frame,
                // and 300 samples give 0.
                const std::int64_t offset = mode == Mode::center ? c.nFFT / 2 : 0;
                const std::int64_t counted =
                    std::max<std::int64_t>(0, (static_cast<std::int64_t>(length) + 2 * offset -
                                               (mode == Mode::center ? c.win : c.nFFT)) / c.hop + 1);
                // Runs once with the frame count derived from the signal and once asking for three
                // frames more than the signal holds.
                for (std::optional<std::int64_t> expected : {std::optional<std::int64_t>{}, std::optional{counted + 3}}) {
                    SCOPED_TRACE(std::to_string(c.nFFT) + " " + std::to_string(length) + " " +
                                 (mode == Mode::center ? "center" : "prePadded") + (expected ? " expected" : ""));
                    const auto frames = expected.value_or(counted);
                    // Short signals in prePadded mode can count zero or fewer frames (length 1
                    // gives (1 - 512) / 160 + 1 = -2). Those runs are skipped, unless frames were
                    // requested.
                    if (frames <= 0) continue;
                    const auto result = extractor.computeFlatTransposed(audio, 0.125f, mode, expected);
                    const auto oracle = paddedSignalFeatures(extractor, c.nFFT, c.hop, c.preemph, c.logFloor, c.floor,
                                                             audio, 0.125f, mode, frames, c.preemph != 0.0f);
                    ASSERT_EQ(result.mel.size(), oracle.size());
                    EXPECT_EQ(std::memcmp(result.mel.data(), oracle.data(), oracle.size() * sizeof(float)), 0);
                }
            }
            // The mel-major variant always pre-emphasises, also with a coefficient of 0.
            const auto melMajor = extractor.computeFlat(audio, 0.125f);
            const auto oracle = paddedSignalFeatures(extractor, c.nFFT, c.hop, c.preemph, c.logFloor, c.floor, audio,
                                                     0.125f, Mode::center, melMajor.melLength, true);
            const auto frames = static_cast<std::size_t>(melMajor.numFrames);
            const auto mels = static_cast<std::size_t>(c.mels);
            for (std::size_t i = 0; i < static_cast<std::size_t>(melMajor.melLength); ++i) {
                for (std::size_t b = 0; b < mels; ++b) {
                    // Mel-major places band b of frame i at i + numFrames * b, while the oracle is
                    // frame-major.
                    ASSERT_EQ(std::memcmp(&melMajor.mel[i + frames * b], &oracle[i * mels + b], sizeof(float)), 0)
                        << length << " frame " << i << " band " << b;
                }
            }
        }
    }
}

TEST(AudioMelSpectrogramTest, FrameCountsAndPadding) {
    // The extractor uses the defaults (128 bands), which the size checks below rely on.
    AudioMelSpectrogram extractor;
    struct Case {
        std::size_t samples;
        Mode mode;
        std::int64_t frames;
    };
    // Center mode with 16000 samples gives (16000 + 512 - 400) / 160 + 1 = 101 frames, and 16100
    // samples give 102. Empty audio gives no frames at all.
    for (const Case& c : {Case{16000, Mode::center, 101}, Case{16100, Mode::center, 102},
                          Case{400, Mode::prePadded, 1}, Case{300, Mode::prePadded, 0}, Case{0, Mode::center, 0}}) {
        const auto result = extractor.computeFlatTransposed(testAudio(c.samples), 0, c.mode, std::nullopt);
        EXPECT_EQ(result.melLength, c.frames) << c.samples;
        // numFrames is never below 1, so a result without frames still holds one frame of zeros.
        EXPECT_EQ(result.numFrames, std::max<std::int64_t>(c.frames, 1)) << c.samples;
        EXPECT_EQ(result.mel.size(), 128u * static_cast<std::size_t>(result.numFrames));
        if (c.frames == 0) {
            EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        }
    }
    EXPECT_EQ(extractor.computeFlat(testAudio(16100)).melLength, 102);
    EXPECT_EQ(extractor.computeFlat({}).numFrames, 1);

    // The seventh argument rounds numFrames up to a multiple of it: 101 real frames become 104.
    AudioMelSpectrogram padded(16000, 128, 512, 160, 400, 0.97f, 8);
    for (const auto& result : {padded.computeFlatTransposed(testAudio(16000)), padded.computeFlat(testAudio(16000))}) {
        EXPECT_EQ(result.melLength, 101);
        EXPECT_EQ(result.numFrames, 104);
    }
    const auto frameMajor = padded.computeFlatTransposed(testAudio(16000));
    // The rounded-up frames after the 101 real ones are zero.
    for (std::size_t i = 101 * 128; i < frameMajor.mel.size(); ++i) ASSERT_EQ(frameMajor.mel[i], 0.0f);
    // A multiple of 0 or a negative multiple adds no padding.
    for (int padTo : {0, -3}) {
        AudioMelSpectrogram one(16000, 128, 512, 160, 400, 0.97f, padTo);
        EXPECT_EQ(one.computeFlat(testAudio(16000)).numFrames, 101);
    }
}

TEST(AudioMelSpectrogramTest, ExpectedFrameCountBeyondTheSignal) {
    // numFrames is padded to a multiple of 4 here; 20 requested frames already are one.
    AudioMelSpectrogram extractor(16000, 128, 512, 160, 400, 0.97f, 4);
    const auto result = extractor.computeFlatTransposed(testAudio(1600), 0, Mode::center, 20);
    EXPECT_EQ(result.melLength, 20);
    EXPECT_EQ(result.numFrames, 20);
    // The padded signal is 2112 samples: frame 13 starts at 13 * 160 + 56 = 2136, past its end.
    for (std::size_t b = 0; b < 128; ++b) EXPECT_FLOAT_EQ(result.mel[13 * 128 + b], -16.635532f);
    // 18 requested frames round up to 20, and the last two are zero padding.
    const auto padded = extractor.computeFlatTransposed(testAudio(1600), 0, Mode::center, 18);
    EXPECT_EQ(padded.numFrames, 20);
    EXPECT_EQ(padded.mel[19 * 128], 0.0f);
    // Requesting zero frames gives melLength 0, with one zero frame kept as the minimum.
    const auto none = extractor.computeFlatTransposed(testAudio(1600), 0, Mode::center, 0);
    EXPECT_EQ(none.melLength, 0);
    EXPECT_EQ(none.numFrames, 1);
    // A requested count of 2^32 frames is refused.
    EXPECT_THROW(extractor.computeFlatTransposed(testAudio(10), 0, Mode::center, 1LL << 32), std::invalid_argument);
}

TEST(AudioMelSpectrogramTest, ChunksContinueThePreEmphasis) {
    // Hop, window and transform are all 512 with prePadded mode, so frames don't overlap. 2048
    // samples give 4 frames, and each 1024-sample half gives 2.
    AudioMelSpectrogram extractor(16000, 64, 512, 512, 512);
    const auto audio = testAudio(2048);
    const auto whole = extractor.computeFlatTransposed(audio, 0, Mode::prePadded, std::nullopt);
    const std::vector<float> first(audio.begin(), audio.begin() + 1024), second(audio.begin() + 1024, audio.end());
    auto a = extractor.computeFlatTransposed(first, 0, Mode::prePadded, std::nullopt).mel;
    // Passing the first chunk's last sample continues the pre-emphasis, so the joined chunks equal
    // the whole signal.
    const auto b = extractor.computeFlatTransposed(second, audio[1023], Mode::prePadded, std::nullopt).mel;
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(whole.melLength, 4);
    EXPECT_EQ(a, whole.mel);
}

TEST(AudioMelSpectrogramTest, AReusedResultHoldsWhatAFreshOneWould) {
    AudioMelSpectrogram extractor(16000, 64, 512, 160, 400, 0.97f, 4);
    AudioMelSpectrogram::FlatResult reused;
    // Longest first, so every later block fits the buffer it leaves; the
    // empty block and the padded tail must not keep the longer block's values.
    struct Case {
        std::size_t samples;
        Mode mode;
        std::optional<std::int64_t> expected;
    };
    // The cases cover an empty block (one zero frame) and 1600 samples asking for 18 frames, which
    // pads to 20 with a zero tail.
    for (const Case& c : {Case{16000, Mode::center, std::nullopt}, Case{2400, Mode::prePadded, std::nullopt},
                          Case{0, Mode::center, std::nullopt}, Case{1600, Mode::center, 18},
                          Case{4000, Mode::prePadded, std::nullopt}}) {
        const auto audio = testAudio(c.samples, static_cast<unsigned>(c.samples));
        const auto fresh = extractor.computeFlatTransposed(audio, 0.125f, c.mode, c.expected);
        // Notes the buffer address, to show below that a block which fits the existing storage is
        // written in place.
        const float* buffer = reused.mel.data();
        extractor.computeFlatTransposed(audio, 0.125f, c.mode, c.expected, reused);
        EXPECT_EQ(reused.melLength, fresh.melLength) << c.samples;
        EXPECT_EQ(reused.numFrames, fresh.numFrames) << c.samples;
        ASSERT_EQ(reused.mel.size(), fresh.mel.size()) << c.samples;
        EXPECT_EQ(std::memcmp(reused.mel.data(), fresh.mel.data(), fresh.mel.size() * sizeof(float)), 0) << c.samples;
        if (c.samples != 16000) {
            EXPECT_EQ(reused.mel.data(), buffer) << c.samples;
        }
    }
}

TEST(AudioMelSpectrogramTest, LayoutsHoldTheSameValuesTransposed) {
    AudioMelSpectrogram extractor(16000, 128, 512, 160, 400, 0.97f, 16);
    const auto audio = testAudio(8000);
    const auto frameMajor = extractor.computeFlatTransposed(audio, 0.25f);
    const auto melMajor = extractor.computeFlat(audio, 0.25f);
    ASSERT_EQ(frameMajor.numFrames, melMajor.numFrames);
    const auto frames = static_cast<std::size_t>(melMajor.numFrames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Frame-major index i * 128 + b and mel-major index i + frames * b must hold the same
        // value.
        for (std::size_t b = 0; b < 128; ++b) ASSERT_EQ(frameMajor.mel[i * 128 + b], melMajor.mel[i + frames * b]);
    }
}

TEST(AudioMelSpectrogramTest, NestedVariantMatchesUnemphasisedPrePaddedFrames) {
    // With a zero pre-emphasis coefficient, the last sample (5.0 below) has no effect. prePadded
    // mode with hop 256 and nFFT 512 gives (3000 - 512) / 256 + 1 = 10 frames.
    AudioMelSpectrogram extractor(16000, 40, 512, 256, 512, 0.0f);
    const auto audio = testAudio(3000);
    const auto nested = extractor.compute(audio);
    const auto flat = extractor.computeFlatTransposed(audio, 5.0f, Mode::prePadded, std::nullopt);
    ASSERT_EQ(nested.melLength, 10);
    ASSERT_EQ(flat.melLength, 10);
    // The nested result is indexed [0][band][frame] under a single outer entry.
    ASSERT_EQ(nested.mel.size(), 1u);
    ASSERT_EQ(nested.mel[0].size(), 40u);
    for (std::size_t b = 0; b < 40; ++b) {
        for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(nested.mel[0][b][i], flat.mel[i * 40 + b]);
    }
    // Empty audio gives no frames and an empty nested vector, not a zero frame.
    EXPECT_EQ(extractor.compute({}).melLength, 0);
    EXPECT_TRUE(extractor.compute({}).mel.empty());
}

TEST(AudioMelSpectrogramTest, WindowsAndFilterbank) {
    // A periodic window of 4 divides by 4, giving 0, 0.5, 1, 0.5. A symmetric window of 5 divides
    // by 4 as well and ends in 0.
    const auto periodic = AudioMelSpectrogram(16000, 8, 4, 1, 4, 0.97f, 1, 1e-10f,
                                              AudioMelSpectrogram::LogFloorMode::clamped, true).getHannWindow();
    const std::vector<float> periodicExpected{0.0f, 0.5f, 1.0f, 0.5f};
    const auto symmetric = AudioMelSpectrogram(16000, 8, 8, 1, 5).getHannWindow();
    const std::vector<float> symmetricExpected{0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(periodic[i], periodicExpected[i], 1e-7);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(symmetric[i], symmetricExpected[i], 1e-7);
    // A one-sample window is exactly {1}.
    EXPECT_EQ(AudioMelSpectrogram(16000, 8, 8, 1, 1).getHannWindow(), std::vector<float>{1.0f});

    AudioMelSpectrogram defaults;
    EXPECT_EQ(defaults.getHannWindow().size(), 400u);
    // The window's 2 pi is the single-precision pi rounded toward zero, doubled (6.2831850), and
    // the mel scale uses the single-precision Slaney constants; the models were trained on these.
    for (std::size_t i = 0; i < 400; ++i) {
        ASSERT_EQ(defaults.getHannWindow()[i],
                  (1.0f - std::cos((static_cast<float>(i) * 6.283185005187988f) / 399.0f)) * 0.5f)
            << i;
    }
    const auto melToHz = [](float mel) {
        return mel < 15.000001f ? mel * 66.666664f : 1000.0f * std::exp((mel - 15.000001f) * 0.068751775f);
    };
    const float melHigh = std::log(8000.0f / 1000.0f) / 0.068751775f + 15.000001f;
    // Checks a low band and the top band exactly: 128 bands need 130 edges, hence the division by
    // 129.
    for (std::size_t b : {5u, 127u}) {
        const float lower = melToHz((melHigh * static_cast<float>(b)) / 129.0f);
        const float centre = melToHz((melHigh * static_cast<float>(b + 1)) / 129.0f);
        const float upper = melToHz((melHigh * static_cast<float>(b + 2)) / 129.0f);
        for (std::size_t k = 0; k < 257; ++k) {
            // The bins are 16000 / 512 = 31.25 Hz apart, for 257 bins up to 8000 Hz.
            const float f = (16000.0f * static_cast<float>(k)) / 512.0f;
            const float enorm = 2.0f / (upper - lower);
            const float w = lower <= f && f < centre    ? (enorm * (f - lower)) / (centre - lower)
                            : centre <= f && f <= upper ? (enorm * (upper - f)) / (upper - centre)
                                                        : 0.0f;
            ASSERT_EQ(defaults.getFilterbank()[b][k], w) << b << " " << k;
        }
    }
    const auto& bank = defaults.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    for (const auto& row : bank) {
        ASSERT_EQ(row.size(), 257u);
        // Bin 0 (0 Hz) sits on the lowest edge, so no band gives it weight.
        EXPECT_EQ(row[0], 0.0f);
        float peak = 0;
        for (float w : row) {
            EXPECT_GE(w, 0.0f);
            peak = std::max(peak, w);
        }
        EXPECT_GT(peak, 0.0f);
    }
    // Slaney normalisation: each band's triangle has area about 1 in Hz (bins are 31.25 Hz apart).
    double area = 0;
    for (float w : bank[100]) area += w * 31.25;
    EXPECT_NEAR(area, 1.0, 0.05);
}

TEST(AudioMelSpectrogramTest, ClampedFloorIsAMinimum) {
    // The rest of the arguments give a clamped floor of 1e-3, no pre-emphasis and a periodic
    // window.
    AudioMelSpectrogram extractor(16000, 16, 256, 128, 256, 0.0f, 1, 1e-3f, AudioMelSpectrogram::LogFloorMode::clamped,
                                  true);
    const std::vector<float> silence(1024, 0.0f);
    // Silence has zero power everywhere, so the clamped floor alone sets every value.
    for (float v : extractor.computeFlatTransposed(silence).mel) EXPECT_FLOAT_EQ(v, std::log(1e-3f));
}

// The transform, filterbank and logarithm are vectorised for the instruction
// set the CPU check chooses; every set gives the same features.
TEST(AudioMelSpectrogramTest, SameFeaturesOnEveryInstructionSet) {
    const auto audio = testAudio(16100);
    const auto sets = platform::dsp::availableInstructionSets();
    std::vector<float> first;
    for (auto set : sets) {
        SCOPED_TRACE(static_cast<int>(set));
        platform::dsp::setInstructionSet(set);
        AudioMelSpectrogram extractor;
        const auto mel = extractor.computeFlatTransposed(audio, 0.25f).mel;
        // Restores the first set before any assertion can return early, so a failure doesn't leave
        // another set selected for later tests.
        platform::dsp::setInstructionSet(sets.front());
        // The first set's output is the baseline every other set must match byte for byte.
        if (first.empty()) first = mel;
        ASSERT_EQ(mel.size(), first.size());
        EXPECT_EQ(std::memcmp(mel.data(), first.data(), mel.size() * sizeof(float)), 0);
    }
}

// A NaN or infinite sample spoils the frames whose window holds it (or its
// pre-emphasised successor) in every band, and no other frame.
TEST(AudioMelSpectrogramTest, NonFiniteSamplesSpoilOnlyTheirFrames) {
    const auto clean = testAudio(4000);
    AudioMelSpectrogram extractor;
    const auto expected = extractor.computeFlatTransposed(clean);
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        auto audio = clean;
        const std::int64_t at = 1234;
        audio[static_cast<std::size_t>(at)] = bad;
        const auto result = extractor.computeFlatTransposed(audio);
        ASSERT_EQ(result.mel.size(), expected.mel.size());
        for (std::int64_t frame = 0; frame < result.melLength; ++frame) {
            // Padded positions 256 + at and 256 + at + 1; the window covers [frame * 160 + 56, + 400).
            const std::int64_t first = frame * 160 + 56;
            const bool spoiled = first <= 256 + at + 1 && 256 + at < first + 400;
            for (std::int64_t band = 0; band < 128; ++band) {
                const auto i = static_cast<std::size_t>(frame * 128 + band);
                if (spoiled) {
                    ASSERT_FALSE(std::isfinite(result.mel[i])) << frame << " " << band;
                } else {
                    ASSERT_EQ(std::memcmp(&result.mel[i], &expected.mel[i], sizeof(float)), 0) << frame << " " << band;
                }
            }
        }
    }
}

TEST(AudioMelSpectrogramTest, InvalidConfigurationsAreRefused) {
    // The refused cases are: a transform shorter than the window, a zero sample rate, zero bands,
    // a negative transform size, zero hop, zero window, a NaN pre-emphasis coefficient, and an
    // infinite log floor.
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 256, 160, 400), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(0), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 0), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, -512), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 0), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 160, 0), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 160, 400, NAN), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, INFINITY), std::invalid_argument);
}

}  // namespace
