/*
 * Runs DudevaRerManager end to end against a served hub: from an empty cache it downloads models,
 * synthesizes text to a WAV and checks every sample against what the scripted models produced.
 * Samples are checked by writing the WAV to disk and reading it back with the platform audio
 * reader. After each run a second manager must give the same bytes without new hub requests, so
 * the cache filled by the first run is what it loads.
 */
#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/engine/TTS/DudevaRer/DudevaRerManagerFixture.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DudevaRerV3ScriptedModels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace {

namespace fs = std::filesystem;
using namespace testsupport::kokoro;
using tessaro::DudevaRerComputeUnits;
using tessaro::DudevaRerManager;
using tessaro::DudevaRerVariant;
using tessaro::DudevaRerVersion;

// Little-endian 16-bit field starting at byte offset at; the header checks below read the WAV's
// format fields with it.
std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The samples of a WAV written to a file and read back with libsndfile.
std::vector<float> readBack(const std::vector<std::uint8_t>& wav, const fs::path& file) {
    testsupport::writeFileBytes(file, std::string(wav.begin(), wav.end()));
    const auto audio = platform::audio::AudioFile::open(file);
    EXPECT_EQ(audio->processingFormat().sampleRate, 24000.0);
    EXPECT_EQ(audio->processingFormat().channelCount, 1u);
    // One frame more than the file holds, so the frameLength check shows the read stops at the
    // file's end.
    const auto capacity = static_cast<std::uint32_t>(audio->length()) + 1;
    const auto buffer = platform::audio::PcmBuffer::create(audio->processingFormat(), capacity);
    audio->read(*buffer, capacity);
    EXPECT_EQ(static_cast<std::int64_t>(buffer->frameLength()), audio->length());
    const float* channel = buffer->floatChannelData(0);
    return std::vector<float>(channel, channel + buffer->frameLength());
}

class DudevaRerManagerEndToEndTest : public DudevaRerManagerFixture {
protected:
    // The WAV is 16-bit PCM; every value is the encoder's conversion of the model's.
    void expectSpeech(const std::vector<std::uint8_t>& wav, const std::vector<float>& modelSamples,
                      std::size_t expectedFrames) {
        // The header is 44 bytes, so the fields at offsets 20, 22 and 34 are in range.
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(le16(wav, 20), 1u);   // PCM
        EXPECT_EQ(le16(wav, 22), 1u);   // mono
        EXPECT_EQ(le16(wav, 34), 16u);  // bits per sample
        const auto samples = readBack(wav, home / "speech.wav");
        ASSERT_EQ(samples.size(), expectedFrames);
        ASSERT_EQ(modelSamples.size(), expectedFrames);
        double squares = 0;
        for (std::size_t index = 0; index < samples.size(); ++index) {
            // The encoder scales by 32767 and truncates toward zero, while reading back divides by
            // 32768, so multiplying by 32768 and rounding recovers the stored integer. For
            // example, 0.5 becomes 16383 and reads back as 16383/32768.
            const auto expected = static_cast<std::int16_t>(std::max(modelSamples[index], -1.0f) * 32767.0f);
            ASSERT_EQ(static_cast<int>(std::lround(samples[index] * 32768.0f)), expected) << index;
            squares += static_cast<double>(samples[index]) * samples[index];
        }
        // Root mean square over all decoded samples, which must land within 0.002 of 0.354.
        EXPECT_NEAR(std::sqrt(squares / static_cast<double>(samples.size())), 0.354, 0.002);
    }
    void serveFrontEnds() {
        testsupport::HubRepository frontEnds(repositoryName);
        // The front-end folder's files are served at the repository's root.
        addFolder(frontEnds, frontEnd.path(), "");
        hub.serve(frontEnds);
    }
};

TEST_F(DudevaRerManagerEndToEndTest, EnglishLegacyFromAnEmptyCacheToWav) {
    serveLegacy();
    DudevaRerManager speaker(DudevaRerVariant::english);
    speaker.initialize();
    const auto wav = speaker.synthesize("Hello there.");
    const auto& tail = testsupport::dudevarer::record().tailAudio;
    // One chunk; the scripted durations 2, 3 and 5 make ten frames of 600 samples.
    expectSpeech(wav, tail, 6000);

    // Request count after the first run; the second manager must add none, so everything it loads
    // comes from the cache.
    const auto requests = hub.requests().size();
    DudevaRerManager second(DudevaRerVariant::english);
    second.initialize();
    EXPECT_EQ(second.synthesize("Hello there."), wav);
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(DudevaRerManagerEndToEndTest, SamplesBeyondFullScaleAreWrittenAtFullScale) {
    LegacyOptions options;
    // Scales the tail model's output so its peaks pass full scale.
    options.script["tail"].amplitude = 1.7;
    serveLegacy(options);
    DudevaRerManager speaker(DudevaRerVariant::english);
    speaker.initialize();
    const auto wav = speaker.synthesize("Hello there.");
    const auto& tail = testsupport::dudevarer::record().tailAudio;
    const auto samples = readBack(wav, home / "loud.wav");
    ASSERT_EQ(samples.size(), tail.size());
    // The sine's crest, a quarter period of 220 Hz in.
    const auto crest = static_cast<std::size_t>(std::distance(tail.begin(), std::max_element(tail.begin(), tail.end())));
    EXPECT_NEAR(tail[crest], 1.7f, 1e-3f);
    EXPECT_EQ(std::lround(samples[crest] * 32768.0f), 32767);
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const float model = tail[index];
        // Values at or beyond plus or minus 1 are written as plus or minus 32767, never -32768;
        // others convert as in expectSpeech, so the 1.7 crest stores 32767.
        const long expected = model >= 1.0f ? 32767 : model <= -1.0f ? -32767 : static_cast<std::int16_t>(model * 32767.0f);
        ASSERT_EQ(std::lround(samples[index] * 32768.0f), expected) << index;
    }
}

TEST_F(DudevaRerManagerEndToEndTest, AneV3FromAnEmptyCacheToWavInEachLanguage) {
    // Mandarin front-end files: a g2pW vocabulary and polyphonic list, then Jieba HMM start,
    // transition and emission tables encoded from the values given.
    frontEnd.write("ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n\u597d\n");
    frontEnd.write("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "\u597d \u310f\u3120\u02c7\n");
    const auto jieba = tessaro::MandarinJiebaHmmTables({-0.3, -2.0, -2.0, -1.4}, {}, {{"\u4f60", {-1.0, -20.0, -20.0, -9.0}}})
                           .encoded();
    frontEnd.write("ANE-zh/assets/jieba_hmm_start.bin", jieba.start);
    frontEnd.write("ANE-zh/assets/jieba_hmm_trans.bin", jieba.trans);
    frontEnd.write("ANE-zh/assets/jieba_hmm_emit.bin", jieba.emit);
    serveFrontEnds();
    struct Row {
        DudevaRerVariant variant;
        const char* text;
    };
    for (const auto& [variant, text] : {Row{DudevaRerVariant::english, "Hello there."},
                                        Row{DudevaRerVariant::japanese, "\u732b"},
                                        Row{DudevaRerVariant::mandarin, "\u4f60\u597d"}}) {
        SCOPED_TRACE(std::string(rawValue(variant)));
        // Serves this variant's v3 release and returns the pins the model store is built with.
        const auto pins = serveV3Release(hub, variant);
        // The init-capture copies the loop's structured binding; both managers are built the same
        // way, around a model store pinned to the served v3 release.
        const auto makeManager = [&, variant = variant] {
            auto store = std::make_shared<tessaro::DudevaRerModelStore>(
                std::nullopt, DudevaRerComputeUnits::defaultUnits(), variant, DudevaRerVersion::v3, nullptr, pins);
            return std::make_unique<DudevaRerManager>(variant, std::nullopt, std::nullopt,
                                                      DudevaRerComputeUnits::defaultUnits(), store);
        };
        // Collects this logger's messages across initialize and both syntheses for the Mandarin
        // check.
        testsupport::CapturedLog log("DudevaRerResourceDownloader");
        auto speaker = makeManager();
        speaker->initialize();
        // Cleared after initialize so the recorded audio comes only from this synthesize; it is
        // copied before synthesizeDetailed runs the models again.
        testsupport::dudevarerv3::reset();
        const auto wav = speaker->synthesize(text);
        const auto audio = testsupport::dudevarerv3::log().audio;
        const auto detailed = speaker->synthesizeDetailed(text);
        // Each predicted duration frame is 600 samples, so the WAV length follows from their sum.
        const auto frames = std::accumulate(detailed.predictedDurations.begin(), detailed.predictedDurations.end(),
                                            std::size_t{0});
        expectSpeech(wav, audio, 600 * frames);
        if (variant == DudevaRerVariant::mandarin) {
            // Only the legacy folder brings the g2pW bundle: the ANE-v3 store runs dictionary-only.
            const auto messages = log.messages();
            // Exactly one such message across initialize and both syntheses.
            EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                    [](const std::string& line) { return line.starts_with("g2pW CoreML bundle missing at "); }),
                      1);
        }

        const auto requests = hub.requests().size();
        auto second = makeManager();
        second->initialize();
        EXPECT_EQ(second->synthesize(text), wav);
        EXPECT_EQ(hub.requests().size(), requests);
    }
}

}  // namespace
