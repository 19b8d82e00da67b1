/*
 * Drives StyleTTS2Manager end to end against scripted models served from a loopback hub, from a
 * new manager through initialize, synthesis and cleanup. The scripted models give durations
 * cycling 2, 1, 3 per token. Every synthesis therefore has a predictable length of 300 samples per
 * frame minus a 50-sample tail, and the tests compare lengths and whole sample vectors rather than
 * audio content. Other tests cover the paths taken: text is phonemized, then chunked and
 * synthesized with one seed, while IPA is passed through whole. Concurrency is covered as well:
 * cleanup waits for a running synthesis and cancels a download in progress.
 */
#include "engine/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include "engine/Shared/AudioWAV.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/engine/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/WavFile.hpp"

#include <cmath>
#include <future>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace fixtures = testsupport::styletts2;
using fixtures::errorOf;
using Case = StyleTTS2Error::Case;
using Units = platform::ml::MLComputeUnits;

// The same alpha, beta and seed go into every call, so two routes to the same tokens must give
// identical samples.
constexpr float alpha = 0.3F;
constexpr float beta = 0.7F;
constexpr std::uint64_t seed = 77;

// Holds one lower-case and one case-sensitive entry, which is what the "1 lower entries, 1
// case-sensitive entries" log line counts.
const std::string lexicon =
    R"({"lower": {"hello": ["h", "ə", "l", "o"]}, "caseSensitive": {"Hi": ["h", "a", "ɪ"]}})";
const std::string readyPrefix = "StyleTTS2 ready (compute units: ";

// Frames per token of the scripted duration table "2,1,3".
int framesOf(std::size_t tokens) {
    // Tokens past the third reuse the table cyclically; for example, 4 tokens give 2 + 1 + 3 + 2 =
    // 8 frames, or 300 * 8 - 50 = 2350 samples.
    static constexpr int table[] = {2, 1, 3};
    int frames = 0;
    for (std::size_t token = 0; token < tokens; ++token) frames += table[token % 3];
    return frames;
}

void run(const std::vector<std::string>& arguments) {
    // Each external tool gets up to 60 seconds. Either a timeout or a non-zero exit fails the
    // test, and the failure shows the tool's output.
    testsupport::ChildProcess process(arguments, std::nullopt, true);
    const auto status = process.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << arguments.front() << " did not finish";
    ASSERT_EQ(*status, 0) << arguments.front() << " failed: " << process.output();
}

class StyleTTS2ManagerTest : public fixtures::HubFixture {
protected:
    StyleTTS2ManagerTest() {
        // 4800 samples at 24000 Hz is a 0.2 s sine reference, which later gives 4800 / 300 + 1 =
        // 17 mel frames.
        std::vector<float> tone(4800);
        for (std::size_t index = 0; index < tone.size(); ++index) {
            tone[index] = 0.3F * static_cast<float>(std::sin(0.05 * static_cast<double>(index)));
        }
        testsupport::writeFloatWav(reference, tone, 24000);
    }

    std::unique_ptr<StyleTTS2Manager> initialised(Units units = Units::all) {
        auto manager = std::make_unique<StyleTTS2Manager>(root.path(), units);
        manager->initialize();
        return manager;
    }

    // The IPA the manager's G2P-only phonemizer makes of `text`.
    static std::string ipaOf(const std::string& text) { return StyleTTS2Phonemizer({}, {}).phonemize(text); }

    testsupport::TemporaryFolder root;
    testsupport::TemporaryFolder clips;
    fs::path reference = clips / "reference.wav";
};

TEST_F(StyleTTS2ManagerTest, NewManagerIsNotInitialized) {
    StyleTTS2Manager manager(root.path(), Units::all);
    // Every synthesis entry point and referenceMel must throw notInitialized before initialize. A
    // cleanup at this stage must not reach the network.
    EXPECT_FALSE(manager.isAvailable());
    const std::vector<std::function<void()>> calls{
        [&] { manager.synthesizeText("hello", reference, alpha, beta, seed); },
        [&] { manager.synthesizeIpa("hə", reference, alpha, beta, seed); },
        [&] { manager.synthesize(std::vector<std::int32_t>{0, 1}, reference, alpha, beta, seed); },
        [&] { manager.synthesize(std::vector<std::int32_t>{0, 1}, std::vector<float>(80, 0.0F), 1, alpha, beta, seed); },
        [&] { manager.referenceMel(reference); }};
    for (const auto& call : calls) {
        const auto error = errorOf(call);
        EXPECT_EQ(error.errorCase(), Case::notInitialized);
        EXPECT_STREQ(error.what(), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    }
    manager.cleanup();
    EXPECT_TRUE(hub->requests().empty());
}

// The G2P assets go where the shared G2P model reads them, whatever the manager's own directory.
TEST_F(StyleTTS2ManagerTest, OwnDirectoryInitialisesFromAnEmptyCacheOnce) {
    serveAll(lexicon);
    testsupport::CapturedLog log("StyleTTS2Manager");
    // The StyleTTS2 models land under the manager's own root, but no kokoro folder is made there;
    // the G2P assets go to the default root instead.
    auto manager = initialised(Units::cpuAndNeuralEngine);
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(fs::exists(root / "styletts2" / "text_encoder_fp16.mlmodelc"));
    EXPECT_FALSE(fs::exists(root / "kokoro"));
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                  "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.",
                  "Loaded Misaki lexicon cache: 1 lower entries, 1 case-sensitive entries",
                  readyPrefix + "cpuAndNeuralEngine)"}));

    // A second initialize on a ready manager must be a no-op: no new log lines, no hub requests
    // and no model loads.
    const auto requests = hub->requests().size();
    const auto loads = fixtures::loadCount("text_encoder_fp16.mlmodelc");
    manager->initialize();
    EXPECT_EQ(log.messages().size(), 3u);
    EXPECT_EQ(hub->requests().size(), requests);
    EXPECT_EQ(fixtures::loadCount("text_encoder_fp16.mlmodelc"), loads);
}

TEST_F(StyleTTS2ManagerTest, ReadyLineNamesTheComputeUnits) {
    serveAll(lexicon);
    const std::vector<std::pair<Units, std::string>> rows{{Units::cpuOnly, "cpuOnly"},
                                                          {Units::cpuAndGPU, "cpuAndGPU"},
                                                          {Units::all, "all"},
                                                          {Units::cpuAndNeuralEngine, "cpuAndNeuralEngine"},
                                                          {static_cast<Units>(9), "unknown"}};
    for (const auto& [units, label] : rows) {
        testsupport::CapturedLog log("StyleTTS2Manager");
        initialised(units);
        EXPECT_EQ(log.messages().back(), readyPrefix + label + ")");
    }
}

TEST_F(StyleTTS2ManagerTest, UnreadableLexiconFallsBackToG2POnly) {
    serveAll("{not json");
    testsupport::CapturedLog log("StyleTTS2Manager");
    auto manager = initialised();
    EXPECT_TRUE(manager->isAvailable());
    const auto entries = log.entries();
    const auto warning = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.message.starts_with("Lexicon cache load failed (");
    });
    ASSERT_NE(warning, entries.end());
    EXPECT_TRUE(warning->message.ends_with("); falling back to G2P-only path")) << warning->message;
    // Requiring a longer message proves the warning carries the parse error's text between the
    // parentheses.
    EXPECT_GT(warning->message.size(), std::string("Lexicon cache load failed (); falling back to G2P-only path").size());
    // After the fallback, text synthesis must match synthesizing the IPA of a phonemizer built
    // with empty lexicons.
    EXPECT_EQ(manager->synthesizeText("hello", reference, alpha, beta, seed),
              manager->synthesizeIpa(ipaOf("hello"), reference, alpha, beta, seed));
}

TEST_F(StyleTTS2ManagerTest, ShortTextIsOneCallAndLongTextIsChunkedWithOneSeed) {
    serveAll("{}");
    auto manager = initialised();
    const std::string shortText = "abc def";
    const auto shortIpa = ipaOf(shortText);
    // Encoding with the second argument true yields one more token than IPA symbols, for example 3
    // tokens for "ab".
    EXPECT_EQ(manager->synthesizeText(shortText, reference, alpha, beta, seed),
              manager->synthesize(StyleTTS2TextCleaner::encode(shortIpa, true), reference, alpha, beta, seed));

    std::string longText;
    // This builds 60 words alternating "aefg" and "bcd", with a full stop after every ninth word.
    // The IPA grows past the 255-character chunk limit and gives the chunker sentence boundaries
    // to split at.
    for (int word = 0; word < 60; ++word) longText += std::string(word % 2 ? "bcd" : "aefg") + (word % 9 == 8 ? ". " : " ");
    const auto ipa = ipaOf(longText);
    const auto chunks = PhonemeChunker::chunk(ipa, 255, PhonemeChunker::defaultBoundaryPunctuation(), false);
    ASSERT_GE(chunks.size(), 2u);
    std::vector<float> expected;
    for (const auto& chunk : chunks) {
        const auto part = manager->synthesizeIpa(chunk, reference, alpha, beta, seed);
        EXPECT_EQ(part.size(), 300u * framesOf(StyleTTS2TextCleaner::encode(chunk, true).size()) - 50);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // Long text must equal the plain concatenation of the chunks' syntheses, each run with the
    // same seed, and nothing may be inserted between them.
    EXPECT_EQ(manager->synthesizeText(longText, reference, alpha, beta, seed), expected);
}

TEST_F(StyleTTS2ManagerTest, IpaIsNeverChunked) {
    serveAll("{}");
    auto manager = initialised();
    std::string ipa;
    // 300 symbols encode to 301 tokens, beyond the 256 bucket; because IPA is not chunked, the
    // error is noBucketAvailable.
    for (int symbol = 0; symbol < 300; ++symbol) ipa += "ə";
    const auto error = errorOf([&] { manager->synthesizeIpa(ipa, reference, alpha, beta, seed); });
    EXPECT_EQ(error.errorCase(), Case::noBucketAvailable);
    EXPECT_STREQ(error.what(), "No StyleTTS2 token-axis bucket fits 301 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2ManagerTest, ReferenceMelFeedsTheTokenOperation) {
    serveAll("{}");
    auto manager = initialised();
    const auto mel = manager->referenceMel(reference);
    EXPECT_EQ(mel.frames, 4800 / 300 + 1);
    EXPECT_EQ(mel.mel.size(), 80u * static_cast<std::size_t>(mel.frames));
    const std::vector<std::int32_t> ids{0, 12, 40, 3};
    // Supplying the precomputed mel with its frame count must give the same samples as passing the
    // reference path.
    EXPECT_EQ(manager->synthesize(ids, mel.mel, mel.frames, alpha, beta, seed),
              manager->synthesize(ids, reference, alpha, beta, seed));
}

TEST_F(StyleTTS2ManagerTest, UnreadableReferenceIsUnsupported) {
    serveAll("{}");
    auto manager = initialised();
    const auto clip = clips.write("clip.wav", "this is text, not audio");
    const std::vector<std::function<void()>> calls{
        [&] { manager->synthesizeText("abc", clip, alpha, beta, seed); },
        [&] { manager->synthesizeIpa("abc", clip, alpha, beta, seed); },
        [&] { manager->synthesize(std::vector<std::int32_t>{0, 1}, clip, alpha, beta, seed); },
        [&] { manager->referenceMel(clip); }};
    const std::string prefix = "StyleTTS2 reference audio could not be loaded: ";
    for (const auto& call : calls) {
        const auto error = errorOf(call);
        EXPECT_EQ(error.errorCase(), Case::unsupportedReferenceAudio);
        const std::string text = error.what();
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), prefix.size());
    }
    // This only checks the factory's formatting of a zero-frame detail; the clip above fails
    // earlier, while being read.
    EXPECT_STREQ(StyleTTS2Error::unsupportedReferenceAudio("reference audio at clip.wav yielded 0 mel frames").what(),
                 "StyleTTS2 reference audio could not be loaded: reference audio at clip.wav yielded 0 mel frames");
}

TEST_F(StyleTTS2ManagerTest, HeaderOnlyReferenceStillGivesAFrame) {
    serveAll("{}");
    auto manager = initialised();
    const auto empty = clips / "empty.wav";
    testsupport::writeFloatWav(empty, {}, 24000);
    // Zero samples give 0 / 300 + 1 = 1 frame, so an empty clip still yields a style instead of an
    // error.
    EXPECT_EQ(manager->referenceMel(empty).frames, 1);
    EXPECT_EQ(manager->synthesizeIpa("ab", empty, alpha, beta, seed).size(), 300u * framesOf(3) - 50);
}

TEST_F(StyleTTS2ManagerTest, CleanupReturnsToNewAndInitializeWorksAgain) {
    serveAll("{}");
    auto manager = initialised();
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(errorOf([&] { manager->synthesizeIpa("ab", reference, alpha, beta, seed); }).errorCase(),
              Case::notInitialized);
    // After cleanup, initialize loads the models again: the load count rises by exactly one.
    const auto loads = fixtures::loadCount("decoder_upsample_fp16.mlmodelc");
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(fixtures::loadCount("decoder_upsample_fp16.mlmodelc"), loads + 1);
    EXPECT_EQ(manager->synthesizeIpa("ab", reference, alpha, beta, seed).size(), 300u * framesOf(3) - 50);
}

TEST_F(StyleTTS2ManagerTest, CleanupWaitsForARunningSynthesis) {
    hub->serve(fixtures::repository({.pauses = "decoder_pre"}));
    hub->serve(fixtures::kokoroRepository("{}"));
    auto manager = initialised();
    // Closing the gate first makes the scripted decoder_pre stage block, so the synthesis is held
    // mid-run.
    fixtures::closeGate();
    auto synthesis = std::async(std::launch::async, [&] { return manager->synthesizeIpa("ab", reference, alpha, beta, seed); });
    const bool paused = fixtures::waitUntilPaused();
    // If the pause never came, the gate is opened anyway so the async synthesis can finish;
    // otherwise its future would block when destroyed.
    if (!paused) fixtures::openGate();
    ASSERT_TRUE(paused);
    auto cleanup = std::async(std::launch::async, [&] { manager->cleanup(); });
    // Cleanup must still be blocked 200 ms after it starts, while the synthesis is held.
    EXPECT_EQ(cleanup.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    fixtures::openGate();
    // The held synthesis must finish with its full output; cleanup returns only after it does.
    EXPECT_EQ(synthesis.get().size(), 300u * framesOf(3) - 50);
    cleanup.get();
    EXPECT_FALSE(manager->isAvailable());
}

TEST_F(StyleTTS2ManagerTest, CleanupCancelsAnInitializationInProgress) {
    // The throttled repository keeps the download running long enough for cleanup to arrive during
    // initialize.
    hub->serve(fixtures::repository().throttle(1000000));
    hub->serve(fixtures::kokoroRepository("{}"));
    StyleTTS2Manager manager(root.path(), Units::all);
    auto running = std::async(std::launch::async, [&] { manager.initialize(); });
    ASSERT_TRUE(testsupport::eventually([&] { return !hub->requests().empty(); }, std::chrono::seconds(30)));
    manager.cleanup();
    // The initialize call is expected to end in a cancellation, whether raised by the engine or by
    // the network.
    EXPECT_TRUE(fixtures::isCancellation([&] { running.get(); }));
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(StyleTTS2ManagerTest, FailedInitializationPassesTheErrorThrough) {
    // Nothing is served, so the download fails, and its StyleTTS2Error reaches the caller
    // unchanged.
    const auto error = errorOf([&] { StyleTTS2Manager::downloadAndCreate(root.path(), Units::all); });
    EXPECT_EQ(error.errorCase(), Case::downloadFailed);
}

// From an empty cache to a WAV file of the synthesised speech, then again with the hub gone.
TEST_F(StyleTTS2ManagerTest, EndToEndFromAnEmptyCache) {
    serveAll(lexicon);
    const auto spoken = (clips / "spoken.wav").string();
    const auto stereo = (clips / "stereo.wav").string();
    run({"espeak-ng", "-w", spoken, "This is the voice to follow."});
    // The reference is resampled to 44.1 kHz stereo, so the manager has to convert the rate and
    // channel count before computing the mel.
    run({"sox", spoken, "-r", "44100", "-c", "2", stereo});

    // Passing no directory makes the manager use the default models root under the test's cache
    // folder.
    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, Units::all);
    const std::string text = "Hello there. Hi again, my friend! This is the third sentence.";
    const auto samples = manager->synthesizeText(text, stereo, alpha, beta, seed);

    // A phonemizer built with the same two entries as the served lexicon reproduces the manager's
    // IPA, so the expected length can be computed independently.
    const auto ipa = StyleTTS2Phonemizer({{"hello", {"h", "ə", "l", "o"}}}, {{"Hi", {"h", "a", "ɪ"}}}).phonemize(text);
    std::size_t expected = 0;
    for (const auto& chunk : PhonemeChunker::chunk(ipa, 255, PhonemeChunker::defaultBoundaryPunctuation(), false)) {
        expected += 300u * framesOf(StyleTTS2TextCleaner::encode(chunk, true).size()) - 50;
    }
    EXPECT_EQ(samples.size(), expected);

    const auto bytes = AudioWAV::data(samples, 24000, true);
    const auto wav = clips / "out.wav";
    testsupport::writeFileBytes(wav, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Reading the WAV back checks the written file is 24 kHz mono and holds exactly the
    // synthesized sample count.
    const auto file = platform::audio::AudioFile::open(wav);
    EXPECT_EQ(file->processingFormat().sampleRate, 24000.0);
    EXPECT_EQ(file->processingFormat().channelCount, 1u);
    EXPECT_EQ(file->length(), static_cast<std::int64_t>(expected));

    // With the hub destroyed, the second manager can only use the files already cached, and it
    // must give the same samples.
    hub.reset();
    auto offline = StyleTTS2Manager::downloadAndCreate(std::nullopt, Units::all);
    EXPECT_EQ(offline->synthesizeText(text, stereo, alpha, beta, seed), samples);
}

}  // namespace
}  // namespace tessaro
