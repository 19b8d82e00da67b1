/*
 * Drives the manager end to end against a loopback hub that serves scripted text and acoustic
 * bundles plus a front-end folder of scripted G2P bundles, vocabulary and lexicon. Each test gets
 * fresh recordings, a registry pointed at the hub, and HOME and the cache inside a temporary
 * folder, so downloads land there. The scripted models record the ids and noise they receive,
 * which the tests read back to check chunking and seeding.
 */
#include "engine/TTS/Duravuv/DuravuvManager.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/Duravuv/DuravuvError.hpp"
#include "engine/TTS/Duravuv/Pipeline/DuravuvNoise.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DuravuvScriptedModels.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::DuravuvError;
using tessaro::DuravuvManager;
using tessaro::DuravuvVariant;
namespace scripted = testsupport::duravuv;

// Boundary token 0 never stands for a symbol; "T" and "t" take the places of "ɾ" and "ʔ".
const std::string vocabJson = R"({" ": 1, ".": 2, "?": 3, "h": 10, "ə": 11, "l": 12, "o": 13, "ð": 14,
    "ɛ": 15, "T": 16, "t": 17, "k": 18, "æ": 19, "b": 20, "ɾ": 21, "ʔ": 22})";
// Lexicon entries yield "ɾ" and "ʔ", so the phonemes of "there" and "oh" show their replacement by
// "T" and "t"; the case-sensitive table maps only "A".
const std::string lexiconJson = R"({"lower": {"hello": ["h", "ə", "l", "o"], "there": ["ð", "ɛ", "ɾ"],
    "oh": ["o", "ʔ"]}, "caseSensitive": {"A": ["ə"]}})";
// The neural model knows only graphemes a, b and c, so a word such as "hello" outside the lexicon
// is dropped, while "cab" gives ids 6, 4, 5 and thus "kæb".
const std::string g2pVocabulary = R"({"grapheme_to_id": {"a": 4, "b": 5, "c": 6},
    "id_to_phoneme": {"4": "æ", "5": "b", "6": "k", "1": "BOS", "2": "EOS", "3": "UNK", "0": "PAD"}})";

// Every file below `folder`, added to the repository under `prefix`.
void addFolder(testsupport::HubRepository& repository, const fs::path& folder, const std::string& prefix) {
    // Walks the tree recursively and keeps only regular files; generic_string gives forward
    // slashes, so a nested file is added as prefix + "dir/file" on every platform.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        repository.file(prefix + fs::relative(entry.path(), folder).generic_string(),
                        testsupport::readFileBytes(entry.path()));
    }
}

// Alternates "o" and "l" starting with "o", e.g. phonemes(3) is "olo"; both symbols are in
// vocabJson, so any length stays speakable.
std::string phonemes(std::size_t symbols) {
    std::string text;
    for (std::size_t index = 0; index < symbols; ++index) text += index % 2 ? "l" : "o";
    return text;
}

// Returns what() of any std::exception the call throws, or "" when it returns normally; other
// exception types propagate.
template <typename Call>
std::string failure(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class DuravuvManagerTest : public ::testing::Test {
protected:
    // Resets the scripted recordings and the registry before aiming it at this test's hub, and
    // writes the front-end files locally so serve() can publish them later.
    DuravuvManagerTest() {
        scripted::reset();
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        testsupport::writeG2PScriptedBundles(frontEnd.path(), {.echo = true});
        frontEnd.write("g2p_vocab.json", g2pVocabulary);
        frontEnd.write("us_lexicon_cache.json", lexiconJson);
    }
    ~DuravuvManagerTest() override { tessaro::ModelRegistry::resetForTesting(); }

    // Publishes the int8 models built from the current text and acoustic scripts, so a test must
    // set those scripts before calling this; withFrontEnd false serves the front-end repository
    // empty.
    void serve(bool withFrontEnd = true) {
        testsupport::HubRepository duravuv("Norvale/duravuv-8m-coreml");
        duravuv.bundle("int8/DuravuvText.mlmodelc", scripted::textFunction(text));
        duravuv.bundle("int8/DuravuvAcoustic.mlmodelc", scripted::acousticFunction(acoustic));
        duravuv.file("int8/vocab.json", vocabJson);
        hub.serve(duravuv);
        testsupport::HubRepository kokoro("Norvale/kokoro-82m-coreml");
        if (withFrontEnd) addFolder(kokoro, frontEnd.path(), "");
        hub.serve(kokoro);
    }
    void initialize() {
        serve();
        manager.initialize();
    }
    // Counts hub requests under the front-end repository.
    std::size_t frontEndRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) count += request.path.find("kokoro-82m-coreml") != std::string::npos;
        return count;
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder home;
    testsupport::TemporaryFolder models;
    testsupport::TemporaryFolder frontEnd;
    testsupport::ProcessEnvironment environment;
    scripted::TextScript text;
    scripted::AcousticScript acoustic;
    // Declared after models, so that folder exists before its path is read here; members
    // initialize in declaration order.
    DuravuvManager manager{DuravuvVariant::int8, models.path(), MLComputeUnits::cpuOnly};
};

// Splits after sentence punctuation followed by space, at NEL, LS and PS, at CRLF and blank lines;
// a period with no following space, as in "3.14" or "Wait...what", does not split, NBSP counts as
// space, and an invalid byte becomes U+FFFD.
TEST_F(DuravuvManagerTest, SentenceTable) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
        {"Hello there. How are you?\nFine", {"Hello there.", "How are you?", "Fine"}},
        {"one\u0085two\u2028three\u2029four", {"one", "two", "three", "four"}},
        {"one\r\ntwo\r\n\r\n  three", {"one", "two", "three"}},
        {"Wait\u2026 what", {"Wait\u2026", "what"}},
        {"Dr. Smith", {"Dr.", "Smith"}},
        {"3.14 is pi", {"3.14 is pi"}},
        {"Wait...what", {"Wait...what"}},
        {"Stop!\u00a0 Go", {"Stop!", "Go"}},
        {"\t Hi there \t\n\t\n", {"Hi there"}},
        {"", {}},
        {"   ", {}},
        {"a\xff" "b. c", {"a\ufffd" "b.", "c"}},
    };
    for (const auto& [text, sentences] : rows) EXPECT_EQ(DuravuvManager::sentences(text), sentences) << text;
}

TEST_F(DuravuvManagerTest, NothingAnswersBeforeInitialize) {
    const std::string notInitialized = "Duravuv backend is not initialized; call initialize() first.";
    EXPECT_FALSE(manager.isAvailable());
    // sampleRate is static and answers before initialize, unlike every call below.
    EXPECT_EQ(DuravuvManager::sampleRate, 24000);
    EXPECT_EQ(failure([&] { manager.phonemes("hello"); }), notInitialized);
    EXPECT_EQ(failure([&] { manager.synthesizePhonemes("həlo", 1.0f, 1); }), notInitialized);
    EXPECT_EQ(failure([&] { manager.synthesize("hello", 1.0f, 1); }), notInitialized);
}

TEST_F(DuravuvManagerTest, InitializeThenSpeak) {
    initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(models / "duravuv-8m-coreml/int8/vocab.json"));
    EXPECT_TRUE(fs::exists(testsupport::g2pModelFolder(home / "cache") / "us_lexicon_cache.json"));
    // Lexicon words with "ɾ" and "ʔ" replaced; "cab" comes from the neural model.
    EXPECT_EQ(manager.phonemes("Hello there."), "h\u0259lo \u00f0\u025bT.");
    // "oh" is in the lexicon as "o ʔ", so it reads "ot"; "cab" is not, so the neural model gives
    // "kæb".
    EXPECT_EQ(manager.phonemes("oh cab"), "ot k\u00e6b");
    const auto samples = manager.synthesize("Hello there. Oh?", 1.0f, 5);
    // Two sentences, two chunks: "həlo ðɛT." (9 + 2 ids) and "ot?" (3 + 2), two frames per id.
    ASSERT_EQ(scripted::recordedIds().size(), 2u);
    // The second chunk "ot?" maps to o 13, t 17 and ? 3 between the two boundary zeros.
    EXPECT_EQ(scripted::recordedIds()[1], (std::vector<std::int32_t>{0, 13, 17, 3, 0}));
    // Traced: "həlo ðɛT." has 9 symbols plus 2 boundaries = 11 ids, "ot?" has 3 + 2 = 5, so (11 +
    // 5) × 2 frames × 600 samples = 19200.
    EXPECT_EQ(samples.size(), (11u + 5u) * 2 * 600);
}

TEST_F(DuravuvManagerTest, ChunksDrawConsecutiveSeedsAndJoinWithNothingBetween) {
    initialize();
    // The 600 symbols are split into two chunks, as the noise count below asserts.
    const auto samples = manager.synthesizePhonemes(phonemes(600), 1.0f, 41);
    const auto noise = scripted::recordedNoise();
    ASSERT_EQ(noise.size(), 2u);
    for (std::size_t chunk = 0; chunk < 2; ++chunk) {
        std::vector<float> alone(noise[chunk].size());
        // Chunk k must draw exactly the stream of seed 41 + k, regenerated here alone.
        tessaro::DuravuvNoise(41 + chunk).fill(alone);
        EXPECT_EQ(noise[chunk], alone) << chunk;
    }
    const auto ids = scripted::recordedIds();
    EXPECT_EQ(samples.size(), (ids[0].size() + ids[1].size()) * 2 * 600);
    // The scripted audio is token j's channel-0 value over each of its frames.
    EXPECT_EQ(samples[ids[0].size() * 2 * 600 - 1], scripted::prosodyValue(0, ids[0].size() - 1));
    EXPECT_EQ(samples[ids[0].size() * 2 * 600], scripted::prosodyValue(0, 0));
}

// The joined result is reserved ahead from the first chunk's samples per id,
// not doubled as it grows: at most one chunk's room stays unused.
TEST_F(DuravuvManagerTest, JoinedSamplesAreReservedAhead) {
    initialize();
    std::string text;
    for (int sentence = 0; sentence < 9; ++sentence) text += "Hello there. ";
    const auto samples = manager.synthesize(text, 1.0f, 1);
    // Each "Hello there." gives 11 ids × 2 frames × 600 = 13200 samples, and the nine sentences
    // form one chunk each.
    const std::size_t chunk = 11u * 2 * 600;
    ASSERT_EQ(samples.size(), 9 * chunk);
    EXPECT_LE(samples.capacity() - samples.size(), chunk);
}

TEST_F(DuravuvManagerTest, SeedWrapsAroundToTheDefaultState) {
    initialize();
    // The second chunk's seed, the maximum plus one, wraps to 0 in unsigned arithmetic, so its
    // noise must equal that of seed zero.
    manager.synthesizePhonemes(phonemes(600), 1.0f, std::numeric_limits<std::uint64_t>::max());
    const auto noise = scripted::recordedNoise();
    ASSERT_EQ(noise.size(), 2u);
    std::vector<float> seedZero(noise[1].size());
    tessaro::DuravuvNoise(0).fill(seedZero);
    EXPECT_EQ(noise[1], seedZero);
}

TEST_F(DuravuvManagerTest, NothingSpeakableFails) {
    initialize();
    const std::string nothing = "Duravuv input processing failed: no speakable phonemes in input";
    EXPECT_EQ(failure([&] { manager.synthesize("", 1.0f, 1); }), nothing);
    EXPECT_EQ(failure([&] { manager.synthesize(" \t ", 1.0f, 1); }), nothing);
    // "ʃʒ" holds no symbol of vocabJson, so direct phonemes fail the same way as empty text.
    EXPECT_EQ(failure([&] { manager.synthesizePhonemes("\u0283\u0292", 1.0f, 1); }), nothing);
    EXPECT_TRUE(scripted::recordedIds().empty());
}

TEST_F(DuravuvManagerTest, ErrorsOfAChunkEndTheWholeCall) {
    // One scripted duration applies to every id: "ho ho" is 5 + 2 = 7 ids × 1000 = 7000 frames,
    // beyond the 4000 limit.
    text.durations = {1000.0f};
    initialize();
    try {
        manager.synthesizePhonemes("ho ho", 1.0f, 1);
        FAIL();
    } catch (const DuravuvError& error) {
        EXPECT_EQ(error.errorCase(), DuravuvError::Case::durationOverflow);
    }
    // Speed 0 is refused before the models run, so "ho" fails although its 4 × 1000 frames would
    // fit.
    EXPECT_THROW(manager.synthesizePhonemes("ho", 0.0f, 1), DuravuvError);
}

TEST_F(DuravuvManagerTest, StopBeforeTheSecondChunkCancels) {
    // The scripted acoustic model requests a stop on the shared stop source during the first
    // chunk, so the second chunk is never started.
    acoustic.requestsStop = true;
    initialize();
    EXPECT_THROW(manager.synthesizePhonemes(phonemes(600), 1.0f, 1, scripted::stopSource().get_token()),
                 tessaro::CancellationError);
    EXPECT_EQ(scripted::recordedNoise().size(), 1u);
}

TEST_F(DuravuvManagerTest, CleanupDropsTheModelsButPhonemesStillAnswer) {
    initialize();
    manager.phonemes("hello");
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failure([&] { manager.synthesizePhonemes("həlo", 1.0f, 1); }),
              "Duravuv backend is not initialized; call initialize() first.");
    testsupport::CapturedLog log("DuravuvManager");
    // Without the vocabulary the lexicon is skipped: every word goes to the neural model.
    EXPECT_EQ(manager.phonemes("cab"), "k\u00e6b");
    // The lexicon failure is logged once as a warning carrying the not-initialized sentence, and
    // phonemes() still returns.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "English lexicon unavailable (Duravuv backend is not initialized; call "
                                  "initialize() first.); using BART G2P only"}));
    // The front-end files are already cached, so re-initializing must not ask the hub for them
    // again.
    const auto before = frontEndRequests();
    manager.initialize();
    EXPECT_EQ(frontEndRequests(), before);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.phonemes("there"), "\u00f0\u025bT");
}

TEST_F(DuravuvManagerTest, FrontEndFailureKeepsTheModelsAndTheFlagDown) {
    // Without the front end, initialize throws after the models have already loaded.
    serve(false);
    EXPECT_NE(failure([&] { manager.initialize(); }), "");
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(failure([&] { manager.phonemes("hello"); }),
              "Duravuv backend is not initialized; call initialize() first.");
    // "ho" is 2 + 2 = 4 ids × 2 frames × 600 samples, so direct phonemes still synthesize without
    // the front end.
    EXPECT_EQ(manager.synthesizePhonemes("ho", 1.0f, 1).size(), 4u * 2 * 600);
}

TEST_F(DuravuvManagerTest, MissingLexiconFallsBackToTheNeuralModel) {
    initialize();
    // Removing the cached file and answering 404 for it leaves the phonemizer with no lexicon.
    fs::remove(testsupport::g2pModelFolder(home / "cache") / "us_lexicon_cache.json");
    testsupport::HubAnswer missing;
    missing.status = 404;
    hub.serve("/Norvale/kokoro-82m-coreml/resolve/main/us_lexicon_cache.json", missing);
    // "hello" is beyond the neural model's graphemes, so it is dropped; a text of
    // nothing else fails with the phonemizer's own error.
    EXPECT_EQ(manager.phonemes("hello cab"), "k\u00e6b");
    EXPECT_THROW(manager.phonemes("hello"), tessaro::DudevaRerError);
    EXPECT_THROW(manager.synthesize("hello", 1.0f, 1), tessaro::DudevaRerError);
    // A phonemizer without the lexicon is not kept: the next call finds the file again.
    frontEnd.write(testsupport::g2pModelFolder(home / "cache") / "us_lexicon_cache.json", lexiconJson);
    EXPECT_EQ(manager.phonemes("hello cab"), "h\u0259lo k\u00e6b");
}

}  // namespace
