/*
 * End-to-end tests of InflectManager against a loopback hub and scripted models. The HubFixture
 * base provides the hub, the home folder and defaultRoot(), where the shared G2P assets go.
 * serveAll serves the Zudoror repository and a kokoro repository carrying a lexicon; `created`
 * builds a manager on the test's own models folder, and `initialised` also calls initialize. Most
 * checks compare a multi-chunk synthesis with separate per-chunk syntheses: chunks follow
 * PhonemeChunker with a limit of 240, chunk i uses seed + i, and silence follows each chunk except
 * the last, sized by pauseSamples of that chunk.
 */
#include "engine/TTS/Zudoror/InflectManager.hpp"

#include "engine/Shared/AudioWAV.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "engine/TTS/Zudoror/InflectError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/engine/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/engine/TTS/Zudoror/InflectFailure.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/InflectScriptedModels.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::InflectError;
using tessaro::InflectManager;
using tessaro::InflectVariant;
using tessaro::StyleTTS2Phonemizer;
using Case = InflectError::Case;
using Samples = std::vector<float>;
namespace scripted = testsupport::inflect;
using scripted::failure;

// Base seed; the chunk at index i is synthesized with seed + i.
constexpr std::uint64_t seed = 41;
// Equals the default that downloadAndCreate is shown to use below.
constexpr float noiseScale = 0.667F;

// Three lower-case words (the digit of "two" is no symbol and is dropped) and one case-sensitive word.
const std::string lexicon = R"({"lower": {"hello": ["h", "ə", "l", "o"], "dog": ["d", "ɑ", "ɡ"], "two": ["t", "u", "2"]},
                                "caseSensitive": {"Hi": ["h", "a", "ɪ"]}})";
// The warning reads prefix, error, middle, then the same error again.
const std::string frontEndWarningPrefix = "English frontend load failed (";
const std::string frontEndWarningMiddle = "); text synthesis unavailable, use synthesize(ipa:). Detail: ";

// Builds the long phoneme chunks and digit runs the chunking tests need.
std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int time = 0; time < times; ++time) result += text;
    return result;
}

// Phoneme chunks of 151, 201 and 121 characters, each too long to share a chunk with the next.
const std::string firstChunk = repeated("ðə", 75) + ".";
const std::string secondChunk = repeated("sə", 100) + ",";
const std::string thirdChunk = repeated("mi", 60) + "!";

// Samples of a chunk of `symbols` symbols: every interspersed token lasts one frame of 256.
std::size_t spokenLength(std::size_t symbols) { return 256 * (2 * symbols + 1); }

// Concatenates pieces in order, building the output a multi-chunk synthesis must equal.
Samples joined(const std::vector<Samples>& pieces) {
    Samples all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

class InflectManagerTest : public testsupport::styletts2::HubFixture {
protected:
    // Resets the scripted models' shared state, so load counts and recorded tokens start fresh in
    // each test.
    InflectManagerTest() { scripted::reset(); }

    // The lexicon JSON is a parameter, so a test can serve another lexicon.
    void serveAll(const std::string& lexiconJson = lexicon) {
        hub->serve(scripted::repository());
        hub->serve(testsupport::styletts2::kokoroRepository(lexiconJson));
    }

    std::unique_ptr<InflectManager> created(MLComputeUnits units = MLComputeUnits::cpuAndGPU,
                                            InflectVariant variant = InflectVariant::micro) const {
        // The last argument is the speed, 1.0 here; the half-speed test below passes 0.5 in that
        // place.
        return std::make_unique<InflectManager>(variant, models.path(), units, noiseScale, 1.0F);
    }

    std::unique_ptr<InflectManager> initialised(MLComputeUnits units = MLComputeUnits::cpuAndGPU,
                                                InflectVariant variant = InflectVariant::micro) const {
        auto manager = created(units, variant);
        manager->initialize();
        return manager;
    }

    // The shared G2P model's files without the lexicon, which the hub then answers with 404.
    void cacheG2POnly() const {
        // The shared G2P folder lies under defaultRoot(), apart from the manager's models folder.
        const auto kokoro = defaultRoot() / "kokoro";
        testsupport::writeG2PScriptedBundles(kokoro, {.echo = true});
        home.write(kokoro / "g2p_vocab.json", testsupport::styletts2::g2pVocabulary());
    }

    // Root passed to every manager built by the fixture.
    testsupport::TemporaryFolder models;
};

TEST_F(InflectManagerTest, NewManagerIsNotInitialized) {
    auto manager = created();
    // The sample rate is known before initialization.
    EXPECT_EQ(manager->sampleRate(), 24000);
    EXPECT_FALSE(manager->isAvailable());
    for (const auto& call : std::vector<std::function<void()>>{[&] { manager->synthesizeText("hello", seed); },
                                                               [&] { manager->synthesizeIpa("hə", seed); }}) {
        EXPECT_EQ(failure(call, Case::notInitialized), "Zudoror backend is not initialized; call initialize() first.");
    }
    // cleanup on a manager that was never initialized must not throw, and nothing may touch the
    // hub.
    manager->cleanup();
    EXPECT_TRUE(hub->requests().empty());
}

// The G2P assets go where the shared G2P model reads them; the models go to the manager's own root.
TEST_F(InflectManagerTest, InitialisesFromAnEmptyCacheOnce) {
    serveAll();
    testsupport::CapturedLog log("InflectManager");
    auto manager = initialised();
    // The Zudoror models land under the manager's root, the kokoro G2P files under defaultRoot(),
    // and no kokoro folder appears under the manager's root.
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(fs::exists(models / "inflect-v2-coreml" / "micro" / "encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(models / "kokoro"));
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Zudoror micro ready \u2014 lexicon 3 entries, compute cpuAndGPU"});
    EXPECT_EQ(scripted::loads("encoder"), 1);

    // A second initialize makes no hub requests, logs no ready line and loads no model again.
    const auto requests = hub->requests().size();
    manager->initialize();
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(hub->requests().size(), requests);
    EXPECT_EQ(scripted::loads("encoder"), 1);
}

TEST_F(InflectManagerTest, ReadyLineNamesVariantAndComputeUnits) {
    serveAll();
    const std::vector<std::tuple<InflectVariant, MLComputeUnits, std::string>> rows{
        {InflectVariant::micro, MLComputeUnits::cpuOnly, "micro ready \u2014 lexicon 3 entries, compute cpuOnly"},
        {InflectVariant::nano, MLComputeUnits::all, "nano ready \u2014 lexicon 3 entries, compute all"},
        {InflectVariant::micro, MLComputeUnits::cpuAndNeuralEngine,
         "micro ready \u2014 lexicon 3 entries, compute cpuAndNeuralEngine"},
        {InflectVariant::nano, static_cast<MLComputeUnits>(9), "nano ready \u2014 lexicon 3 entries, compute unknown"}};
    for (const auto& [variant, units, line] : rows) {
        testsupport::CapturedLog log("InflectManager");
        initialised(units, variant);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Zudoror " + line});
    }
}

TEST_F(InflectManagerTest, PauseFollowsTheLastCharacterOfTheTrimmedChunk) {
    // Only the last character after trimming whitespace counts: '?' 6720, '!' 5760, '.' 5280, ';'
    // 3840, ':' 3120, ',' 2160, anything else 1920 (80 ms at 24000 Hz). A combining mark after '?'
    // or a leading '?' gives 1920.
    const std::vector<std::pair<std::string, std::size_t>> rows{
        {"ðə?", 6720},       {"ðə!", 5760},   {"ðə.", 5280},   {"ðə;", 3840},        {"ðə:", 3120},
        {"ðə,", 2160},       {"ðə\u2026", 1920}, {"ðə\u2014", 1920}, {"ðə", 1920},         {"123", 1920},
        {"", 1920},          {" \t\n", 1920}, {"ðə. \n", 5280}, {"ðə?\u0301", 1920}, {"?ðə", 1920}};
    for (const auto& [chunk, samples] : rows) EXPECT_EQ(InflectManager::pauseSamples(chunk), samples) << chunk;
}

TEST_F(InflectManagerTest, InputsWithoutSpeechAreRefused) {
    serveAll();
    auto manager = initialised();
    // Whitespace alone fails before chunking, with its own message.
    EXPECT_EQ(failure([&] { manager->synthesizeIpa("   \n ", seed); }, Case::inputProcessingFailed),
              "Zudoror input processing failed: no speakable phonemes in input");
    // 300 digits split into several chunks; digits carry no symbols, so each chunk is skipped and
    // the call ends with "no audio".
    const std::string digits = repeated("1234567890", 30);
    ASSERT_GT(tessaro::PhonemeChunker::chunk(digits, 240, tessaro::PhonemeChunker::defaultBoundaryPunctuation(), false)
                  .size(),
              1u);
    EXPECT_EQ(failure([&] { manager->synthesizeIpa(digits, seed); }, Case::inputProcessingFailed),
              "Zudoror input processing failed: synthesis produced no audio");
    // Neither call sent tokens to a model.
    EXPECT_TRUE(scripted::recorded().tokens.empty());
}

TEST_F(InflectManagerTest, ChunksAreJoinedWithThePauseOfTheChunkBefore) {
    serveAll();
    auto manager = initialised();
    // 151 + 1 + 101 = 253 characters exceeds 240, so the text splits into two chunks.
    const std::string ipa = firstChunk + " " + repeated("hə", 50) + "?";
    ASSERT_EQ(tessaro::PhonemeChunker::chunk(ipa, 240, tessaro::PhonemeChunker::defaultBoundaryPunctuation(), false),
              (std::vector<std::string>{firstChunk, repeated("hə", 50) + "?"}));
    const auto first = manager->synthesizeIpa(firstChunk, seed);
    const auto second = manager->synthesizeIpa(repeated("hə", 50) + "?", seed + 1);
    EXPECT_EQ(first.size(), spokenLength(151));
    // The first chunk ends in '.', so 5280 samples of silence follow it; the second chunk uses
    // seed + 1.
    EXPECT_EQ(manager->synthesizeIpa(ipa, seed), joined({first, Samples(5280, 0.0F), second}));
    // The same seed gives the same samples.
    EXPECT_EQ(manager->synthesizeIpa(ipa, seed), manager->synthesizeIpa(ipa, seed));
}

TEST_F(InflectManagerTest, SkippedFirstChunkStillLeavesItsPause) {
    serveAll();
    auto manager = initialised();
    // 239 digits, a space and "ðə" make 242 characters, so two chunks; the first speaks nothing
    // but still adds its 1920-sample pause and takes seed, leaving seed + 1 to "ðə".
    const std::string skipped = repeated("1", 239);
    const auto output = manager->synthesizeIpa(skipped + " ðə", seed);
    EXPECT_EQ(output, joined({Samples(1920, 0.0F), manager->synthesizeIpa("ðə", seed + 1)}));
    // The skipped chunk reached no model.
    EXPECT_EQ(scripted::recorded().tokens.size(), 2u);
}

// The second chunk's seed wraps to 0, which the noise replaces by its fixed default.
TEST_F(InflectManagerTest, SeedWrapsPastTheLargestValue) {
    serveAll();
    auto manager = initialised();
    // The second chunk's seed, largest + 1, wraps to 0.
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const auto output = manager->synthesizeIpa(firstChunk + " " + secondChunk, largest);
    const auto second = manager->synthesizeIpa(secondChunk, 0);
    EXPECT_EQ(second, manager->synthesizeIpa(secondChunk, 0x9E3779B97F4A7C15ULL));
    EXPECT_NE(second, manager->synthesizeIpa(secondChunk, 1));
    // 5280 because firstChunk ends in '.'.
    EXPECT_EQ(output, joined({manager->synthesizeIpa(firstChunk, largest), Samples(5280, 0.0F), second}));
}

TEST_F(InflectManagerTest, CleanupReleasesUntilInitialisedAgain) {
    serveAll();
    auto manager = initialised();
    // cleanup must leave both text and IPA synthesis refused until the next initialize.
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(failure([&] { manager->synthesizeIpa("ðə", seed); }, Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
    EXPECT_EQ(failure([&] { manager->synthesizeText("hello", seed); }, Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    // Re-initializing loads the encoder again, from the files already on disk.
    EXPECT_EQ(scripted::loads("encoder"), 2);
    EXPECT_EQ(manager->synthesizeIpa("ðə", seed).size(), spokenLength(2));
}

// cleanup neither waits for a running synthesis nor lets it go on: its next chunk fails.
TEST_F(InflectManagerTest, SynthesisOverlappingCleanupFailsAtItsNextChunk) {
    serveAll();
    auto manager = initialised();
    // With the gate closed, the scripted model blocks inside the first chunk.
    scripted::closeGate();
    auto synthesis =
        std::async(std::launch::async, [&] { return manager->synthesizeIpa(firstChunk + " " + secondChunk, seed); });
    const bool paused = scripted::waitUntilPaused();
    auto cleanup = std::async(std::launch::async, [&] { manager->cleanup(); });
    // cleanup must return within 30 seconds while the synthesis is still held at the gate.
    const bool returned = paused && cleanup.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The gate opens before any ASSERT can end the test; otherwise the synthesis future's
    // destructor would wait forever.
    scripted::openGate();
    ASSERT_TRUE(paused);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(failure([&] { synthesis.get(); }, Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
    // Only the first chunk got to a model.
    EXPECT_EQ(scripted::recorded().tokens.size(), 1u);
}

TEST_F(InflectManagerTest, TextGoesThroughTheLexiconAndTheSharedG2P) {
    serveAll();
    auto manager = initialised();
    const std::string text = "Hello dog, Hi bad two.";
    // The same lexicon without the digit of "two", which is dropped as no symbol.
    const StyleTTS2Phonemizer phonemizer({{"hello", {"h", "ə", "l", "o"}}, {"dog", {"d", "ɑ", "ɡ"}}, {"two", {"t", "u"}}},
                                         {{"Hi", {"h", "a", "ɪ"}}});
    const auto ipa = phonemizer.phonemize(text);
    EXPECT_NE(ipa.find("həlo"), std::string::npos) << ipa;
    // "bad" is in neither map, so it comes out of the shared G2P.
    EXPECT_NE(ipa.find("bad"), std::string::npos) << ipa;
    // Text synthesis equals phonemizing with the lexicon and synthesizing the IPA.
    EXPECT_EQ(manager->synthesizeText(text, seed), manager->synthesizeIpa(ipa, seed));

    const auto unresolved = failure([&] { manager->synthesizeText("жжж", seed); }, Case::phonemizationFailed);
    // The StyleTTS2 phonemizer's message is kept after the Zudoror prefix.
    EXPECT_TRUE(unresolved.starts_with("Zudoror phonemization failed: StyleTTS2 phonemization failed: ")) << unresolved;
}

TEST_F(InflectManagerTest, MissingLexiconLeavesTextOnEmptyMaps) {
    // Only the Zudoror repository is served, so the lexicon request fails while the G2P models
    // come from the cache.
    hub->serve(scripted::repository());
    cacheG2POnly();
    testsupport::CapturedLog log("InflectManager");
    auto manager = initialised();
    // A missing lexicon does not stop initialization; it only produces the warning below.
    EXPECT_TRUE(manager->isAvailable());
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().type, platform::log::LogType::error);  // warnings go out as errors
    const std::string& warning = entries.front().message;
    ASSERT_TRUE(warning.starts_with(frontEndWarningPrefix)) << warning;
    const auto middle = warning.find(frontEndWarningMiddle);
    ASSERT_NE(middle, std::string::npos) << warning;
    const auto error = warning.substr(frontEndWarningPrefix.size(), middle - frontEndWarningPrefix.size());
    EXPECT_NE(error.find("us_lexicon_cache.json"), std::string::npos) << warning;
    // The error after the middle text repeats the one in parentheses.
    EXPECT_EQ(warning.substr(middle + frontEndWarningMiddle.size()), error);

    EXPECT_EQ(manager->synthesizeIpa("ðə", seed).size(), spokenLength(2));
    const std::string text = "Hello dog.";
    // Text then goes through a phonemizer with empty maps.
    EXPECT_EQ(manager->synthesizeText(text, seed), manager->synthesizeIpa(StyleTTS2Phonemizer({}, {}).phonemize(text), seed));
}

TEST_F(InflectManagerTest, DownloadAndCreateUsesTheDefaultNoiseScaleAndSpeed) {
    serveAll();
    auto manager = InflectManager::downloadAndCreate(InflectVariant::micro, models.path(), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(manager->isAvailable());
    InflectManager explicitDefaults(InflectVariant::micro, models.path(), MLComputeUnits::cpuOnly, 0.667F, 1.0F);
    explicitDefaults.initialize();
    // Default noise scale 0.667 and speed 1.0.
    EXPECT_EQ(manager->synthesizeIpa(firstChunk, seed), explicitDefaults.synthesizeIpa(firstChunk, seed));
    InflectManager other(InflectVariant::micro, models.path(), MLComputeUnits::cpuOnly, 0.5F, 1.0F);
    other.initialize();
    EXPECT_NE(manager->synthesizeIpa(firstChunk, seed), other.synthesizeIpa(firstChunk, seed));
    // At half speed every token lasts two frames.
    InflectManager slow(InflectVariant::micro, models.path(), MLComputeUnits::cpuOnly, 0.667F, 0.5F);
    slow.initialize();
    // 2 × 1280 = 2560 samples for the two symbols of "ðə".
    EXPECT_EQ(slow.synthesizeIpa("ðə", seed).size(), 2 * spokenLength(2));
}

TEST_F(InflectManagerTest, FailedModelLoadLeavesTheManagerAsCreated) {
    // Nothing is served, so both paths fail at download.
    EXPECT_NE(failure([&] { InflectManager::downloadAndCreate(InflectVariant::nano, models.path(), MLComputeUnits::all); },
                      Case::downloadFailed),
              "");
    auto manager = created();
    EXPECT_NE(failure([&] { manager->initialize(); }, Case::downloadFailed), "");
    // The failed initialize leaves the manager as created: not available, synthesis refused.
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(failure([&] { manager->synthesizeIpa("ðə", seed); }, Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
}

TEST_F(InflectManagerTest, CleanupCancelsAnInitializationInProgress) {
    // Each file body takes at least a second, so the transfer outlasts the cleanup by far.
    hub->serve(scripted::repository().throttle(1'000'000));
    auto manager = created();
    auto running = std::async(std::launch::async, [&] { manager->initialize(); });
    // A first request shows that initialize is in the middle of the download before cleanup runs.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub->requests().empty(); }, std::chrono::seconds(30)));
    manager->cleanup();
    // cleanup cancels the transfer, and initialize reports it as a download failure.
    EXPECT_NE(failure([&] { running.get(); }, Case::downloadFailed), "");
    EXPECT_FALSE(manager->isAvailable());
}

// Three spoken chunks to a WAV file: their lengths plus two pauses, every sample within [-1, 1].
TEST_F(InflectManagerTest, AudioOfThreeChunksWritesAWav) {
    serveAll();
    auto manager = initialised();
    const auto samples = manager->synthesizeIpa(firstChunk + " " + secondChunk + " " + thirdChunk, seed);
    // Pauses follow the first chunk ('.', 5280) and the second (',', 2160); the last chunk gets
    // none.
    const std::size_t expected = spokenLength(151) + 5280 + spokenLength(201) + 2160 + spokenLength(121);
    ASSERT_EQ(samples.size(), expected);
    const auto loudest = std::max_element(samples.begin(), samples.end(),
                                          [](float left, float right) { return std::abs(left) < std::abs(right); });
    // The noise drives some samples past full scale, where they are clamped.
    EXPECT_EQ(std::abs(*loudest), 1.0F);

    const auto bytes = tessaro::AudioWAV::data(samples, 24000, false);
    const auto wav = models / "out.wav";
    testsupport::writeFileBytes(wav, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto file = platform::audio::AudioFile::open(wav);
    // Reading the file back gives 24000 Hz mono with exactly the synthesized number of frames.
    EXPECT_EQ(file->processingFormat().sampleRate, 24000.0);
    EXPECT_EQ(file->processingFormat().channelCount, 1u);
    EXPECT_EQ(file->length(), static_cast<std::int64_t>(expected));
}

}  // namespace
