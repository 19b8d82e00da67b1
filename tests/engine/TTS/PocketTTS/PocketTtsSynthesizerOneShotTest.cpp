/*
 * Checks the one-shot synthesize call and its de-esser. deEss is compared bit for bit with a plain
 * float32 copy of its two filters and measured by its gain on steady sines. The fixture writes a
 * pack of scripted models under a fresh prefix, loads a model store and binds it as the
 * synthesizer's context for each call. One-shot results are compared with the joined frames of a
 * streaming run on the same seed, the WAV bytes are decoded with libsndfile, and captured log
 * lines are checked to carry text lengths instead of the text.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <random>

namespace tessaro {
namespace {

namespace pocket = testsupport::pocket_tts;
namespace steps = pocket_tts_steps;
using Synth = PocketTtsSynthesizer;
using Placement = PocketTtsModelPlacement;

constexpr auto english = PocketTtsLanguage::english;

// The two filters as plain float32 loops.
std::vector<float> deEssedByHand(std::vector<float> x) {
    if (x.size() >= 2) {
        const float a = 0.9794857F;
        float prevIn = x[0];
        float prevOut = 0;
        for (std::size_t i = 1; i < x.size(); ++i) {
            const float y = a * (prevOut + x[i] - prevIn);
            prevIn = x[i];
            prevOut = y;
            x[i] = y;
        }
    }
    if (x.size() >= 3) {
        const float b0 = 0.84139514F, b1 = 0.085031606F, b2 = 0.14581876F, a1 = -0.10106043F, a2 = 0.17330593F;
        float z1 = 0;
        float z2 = 0;
        for (float& sample : x) {
            const float in = sample;
            const float y = b0 * in + z1;
            z1 = z2 + (b1 * in - a1 * y);
            z2 = b2 * in - a2 * y;
            sample = y;
        }
    }
    return x;
}

// The level change in dB of a steady sine through the filters, measured after it settles.
double gainDb(double frequency) {
    // Two seconds of tone at 24000 samples per second; only the second half is summed, so the
    // filters' start-up transient is left out.
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 24000));
    }
    auto filtered = tone;
    Synth::deEss(filtered);
    double in = 0;
    double out = 0;
    for (std::size_t i = 24000; i < tone.size(); ++i) {
        in += static_cast<double>(tone[i]) * tone[i];
        out += static_cast<double>(filtered[i]) * filtered[i];
    }
    // Ten times log10 of the output-to-input energy ratio is the gain in dB; the 0.5 amplitude
    // cancels.
    return 10 * std::log10(out / in);
}

TEST(PocketTtsSynthesizerDeEssTest, MatchesTheTwoFiltersBitForBit) {
    // A fixed seed keeps inputs repeatable; sizes 0 to 4 fall below, at and above both length
    // gates.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1, 1);
    for (const std::size_t count : {0U, 1U, 2U, 3U, 4U, 1000U}) {
        std::vector<float> samples(count);
        for (float& sample : samples) sample = value(random);
        auto filtered = samples;
        Synth::deEss(filtered);
        EXPECT_EQ(filtered, deEssedByHand(samples)) << count;
    }
    std::vector<float> two{0.25F, 0.75F};
    Synth::deEss(two);
    // Two samples pass only the first filter: 0.25 stays, and the second becomes a × (0 + 0.75 −
    // 0.25).
    EXPECT_EQ(two, (std::vector<float>{0.25F, 0.9794857F * (0.75F - 0.25F)}));
    std::vector<float> one{0.5F};
    Synth::deEss(one);
    // One sample meets neither gate and is left as it was.
    EXPECT_EQ(one, std::vector<float>{0.5F});
}

TEST(PocketTtsSynthesizerDeEssTest, CutsTheLowestAndHighestFrequenciesAndLeavesTheMiddle) {
    // About -3.1 dB at 80 Hz and at 10 kHz, and within 0.2 dB of flat at 1 kHz.
    EXPECT_NEAR(gainDb(10000), -3.1, 0.1);
    EXPECT_NEAR(gainDb(80), -3.1, 0.1);
    EXPECT_NEAR(gainDb(1000), 0, 0.2);
}

class PocketTtsSynthesizerOneShotTest : public ::testing::Test {
protected:
    // The capture callback holds this fixture's pointer, so it is cleared before the fixture goes
    // away.
    ~PocketTtsSynthesizerOneShotTest() override { platform::log::SystemLog::setCapture({}); }

    std::shared_ptr<PocketTtsModelStore> loadPack(pocket::PackScript script, Placement placement = Placement::gpu) {
        // made is shared by every test, so each pack gets a new prefix and its recorded calls
        // don't mix with an earlier pack's.
        script.prefix = "oneshot" + std::to_string(++made);
        // Only the state placement gets the state models written into its pack.
        script.withState = placement == Placement::aneState;
        pocket::writeComputingPack(root, script);
        auto store = std::make_shared<PocketTtsModelStore>(english, root.path(), PocketTtsPrecision::int8, placement,
                                                           PocketTtsComputeUnits{});
        store->loadIfNeeded();
        return store;
    }

    void captureLog() {
        // Entries may arrive from generation threads, hence the lock on logged.
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            std::lock_guard lock(logMutex);
            if (entry.category == "PocketTtsSynthesizer") logged.push_back(entry.message);
        });
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return logged;
    }

    // The WAV data as libsndfile reads it back.
    struct Wav {
        SF_INFO info{};
        std::vector<short> samples;
    };
    // Writes the bytes to out.wav and reads them back with libsndfile; if the file does not open,
    // info stays zeroed and samples empty, so the assertions fail instead of crashing.
    Wav readBack(const std::vector<std::uint8_t>& audio) {
        const auto file = root / "out.wav";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                                    static_cast<std::streamsize>(audio.size()));
        Wav wav;
        SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &wav.info);
        if (!handle) return wav;
        wav.samples.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
        sf_readf_short(handle, wav.samples.data(), wav.info.frames);
        sf_close(handle);
        return wav;
    }

    testsupport::TemporaryFolder root;
    static inline int made = 0;
    std::mutex logMutex;
    std::vector<std::string> logged;
};

TEST_F(PocketTtsSynthesizerOneShotTest, JoinsTheStreamsFramesExactlyAndWritesA24kHzWav) {
    captureLog();
    auto store = loadPack({.logits = {0}});
    Synth::Context::Binding binding(store);
    std::vector<float> joined;
    int frames = 0;
    auto stream = Synth::synthesizeStreaming("Hello there.", "alba", 0.7F, 3, 512, english);
    while (auto frame = stream.next()) {
        joined.insert(joined.end(), frame->samples.begin(), frame->samples.end());
        ++frames;
    }
    // Same text, voice and seed 3 as the stream, with de-essing off, so the one-shot samples must
    // equal the joined frames exactly.
    const auto result = Synth::synthesize("Hello there.", "alba", 0.7F, 3, false, 512, english);
    EXPECT_EQ(result.samples, joined);
    EXPECT_EQ(result.frameCount, frames);
    EXPECT_EQ(result.eosStep, std::nullopt);

    const auto wav = readBack(result.audio);
    EXPECT_EQ(wav.info.samplerate, 24000);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(static_cast<std::size_t>(wav.info.frames), joined.size());
    short peak = 0;
    for (const short sample : wav.samples) peak = std::max<short>(peak, static_cast<short>(std::abs(sample)));
    // The loudest sample reaches full 16-bit scale.
    EXPECT_EQ(peak, 32767);

    const auto lines = logLines();
    // 'Hello there.' is 12 characters, and only that length is logged.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PocketTTS synthesizing with custom voice: '<12 characters>'"),
              lines.end());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("Generated " + std::to_string(frames) + " frames in ") && line.ends_with("s");
    }));
    // No line carries the spoken words.
    for (const auto& line : lines) EXPECT_EQ(line.find("Hello"), std::string::npos) << line;
}

TEST_F(PocketTtsSynthesizerOneShotTest, JoinsTheFramesOfManyChunksExactly) {
    auto store = loadPack({.logits = {0}});
    Synth::Context::Binding binding(store);
    const std::string text =
        "The first sentence is rather long indeed. The second one is just as long as that. A third "
        "sentence follows them both here. Then a short one. And a fifth that closes the text for good.";
    std::vector<float> joined;
    int chunks = 0;
    auto stream = Synth::synthesizeStreaming(text, "alba", 0.7F, 5, 512, english);
    while (auto frame = stream.next()) {
        joined.insert(joined.end(), frame->samples.begin(), frame->samples.end());
        // Every frame carries the chunk count, so the last one read is kept.
        chunks = frame->chunkCount;
    }
    ASSERT_GT(chunks, 2);
    const auto result = Synth::synthesize(text, "alba", 0.7F, 5, false, 512, english);
    EXPECT_EQ(result.samples, joined);
}

TEST_F(PocketTtsSynthesizerOneShotTest, DeEssingFiltersTheJoinedSamples) {
    auto store = loadPack({.logits = {0}});
    Synth::Context::Binding binding(store);
    // Both calls share text, voice and seed 9 and differ only in the de-ess flag, so the filtered
    // result is the whole plain signal run once through the two filters, not each frame on its
    // own.
    const auto plain = Synth::synthesize("Hi.", PocketTtsVoiceData{}, 0.7F, 9, false, 512, english);
    const auto filtered = Synth::synthesize("Hi.", PocketTtsVoiceData{}, 0.7F, 9, true, 512, english);
    EXPECT_EQ(filtered.samples, deEssedByHand(plain.samples));
}

TEST_F(PocketTtsSynthesizerOneShotTest, NoFramesGiveAHeaderOnlyWav) {
    captureLog();
    auto store = loadPack({}, Placement::aneState);
    Synth::Context::Binding binding(store);
    // Whitespace-only text yields no frames; de-essing has nothing to work on, and the WAV is 44
    // bytes, its header alone.
    const auto result = Synth::synthesize("  \n ", PocketTtsVoiceData{}, 0.7F, 1, true, 512, english);
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.samples.empty());
    EXPECT_EQ(result.audio.size(), 44U);
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Audio duration: 0.00s"), lines.end());
}

TEST_F(PocketTtsSynthesizerOneShotTest, AStreamFailingMidwayIsThrownWithNoAudio) {
    // The scripted step fails at its third call; synthesize throws rather than returning the
    // frames made before it.
    auto store = loadPack({.logits = {-10}, .stepFailAtCall = 3});
    Synth::Context::Binding binding(store);
    EXPECT_THROW(Synth::synthesize("One two three four five six.", PocketTtsVoiceData{}, 0.7F, 1, true, 512, english),
                 std::exception);
}

TEST_F(PocketTtsSynthesizerOneShotTest, NeedsAStoreContextAndPassesTheVoiceLookupsErrorOn) {
    // With no store bound, the call fails before anything else.
    EXPECT_EQ(steps::failureText([] { Synth::synthesize("Hi.", "alba", 0.7F, 1, true, 512, english); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    // An unloaded store makes the named-voice lookup fail, and that error passes through without
    // the 'Processing failed' prefix.
    Synth::Context::Binding binding(std::make_shared<PocketTtsModelStore>(
        english, root.path(), PocketTtsPrecision::int8, Placement::gpu, PocketTtsComputeUnits{}));
    EXPECT_EQ(steps::failureText([] { Synth::synthesize("Hi.", "alba", 0.7F, 1, true, 512, english); }),
              "Model PocketTTS repository not loaded not found");
}

}  // namespace
}  // namespace tessaro
