/*
 * Drives Supertonic3Manager end to end against scripted models. The repository is either written
 * into the cache or served by the loopback hub, and a manager is initialized over it. synthesize
 * is then judged through the record the scripted models keep of their calls. The tests cover
 * chunking per language, joining chunks with silence, arguments refused before any model runs, the
 * initialize and cleanup lifecycle, and indexer failures.
 */
#include "engine/TTS/Supertonic3/Supertonic3Manager.hpp"

#include "engine/Shared/AudioWAV.hpp"
#include "engine/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3HubTest.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/Eventually.hpp"

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace fixtures = testsupport::supertonic3;
using Case = Supertonic3Error::Case;
using Units = platform::ml::MLComputeUnits;
using VE = Supertonic3VectorEstimator;

// The path the scripted duration predictor is registered under, used both to pass it parameters
// and to count its loads.
const std::string durationFile(ModelNames::Supertonic3::durationPredictorFile);
// Makes the scripted duration predictor answer one second per chunk.
const fixtures::Parameters oneSecond{{"duration", "1.0"}};

class Supertonic3ManagerTest : public fixtures::HubTest {
protected:
    // A ready manager over the dynamic int8 estimator.
    std::unique_ptr<Supertonic3Manager> ready(Units units = Units::all) const {
        // The temporary folder is the models root; initialize finds the bundles there or downloads
        // them from the hub.
        auto manager = std::make_unique<Supertonic3Manager>(root.path(), units, VE::dynamic(Supertonic3Quantization::int8));
        manager->initialize();
        return manager;
    }

    std::vector<std::string> messages(const testsupport::CapturedLog& log) const { return log.messages(); }
};

TEST_F(Supertonic3ManagerTest, BlankTextIsEmptyBeforeAnyPrediction) {
    writeRepository(root.path());
    const auto manager = ready();
    // Text of only white space and blank lines throws emptyText before the duration predictor is
    // ever called.
    const auto error = errorOf([&] { manager->synthesize(" \n\n  \t\n", "en", style()); });
    EXPECT_EQ(error.errorCase(), Case::emptyText);
    EXPECT_EQ(fixtures::record().durationCalls, 0);
}

TEST_F(Supertonic3ManagerTest, OneSentenceIsOneChunkWithoutSilence) {
    writeRepository(root.path(), {{durationFile, oneSecond}});
    const auto result = ready()->synthesize("Just one short sentence.", "en", style());
    // At the default speed the predicted second is divided by 1.05, about 0.952 s. The sample
    // count is that times 44100, truncated, and one chunk gets no silence.
    const float duration = 1.0f / Supertonic3Constants::defaultSpeed;
    EXPECT_EQ(result.duration, duration);
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(duration * 44100.0f));
    EXPECT_EQ(fixtures::record().durationCalls, 1);
}

TEST_F(Supertonic3ManagerTest, ParagraphsAreJoinedByTheSilence) {
    writeRepository(root.path(), {{durationFile, oneSecond}});
    const auto manager = ready();
    const std::string text = "The first paragraph.\n\nThe second paragraph.";
    // Two paragraphs become two chunks at speed 1.0: 44100 samples each, with 0.05 x 44100 = 2205
    // zero samples between. The silence counts toward the duration.
    const auto joined = manager->synthesize(text, "en", style(), 2, 1.0f);
    ASSERT_EQ(joined.samples.size(), 44100u + 2205u + 44100u);
    EXPECT_EQ(joined.duration, 1.0f + (1.0f + 0.05f));
    for (std::size_t index = 44100; index < 44100 + 2205; ++index) ASSERT_EQ(joined.samples[index], 0.0f) << index;
    // The last sample of the first chunk and the first of the second, at 44100 + 2205 = 46305, are
    // speech, so the silence is exactly 2205 wide.
    EXPECT_NE(joined.samples[44099], 0.0f);
    EXPECT_NE(joined.samples[46305], 0.0f);
    EXPECT_EQ(fixtures::record().durationCalls, 2);

    // A silence of zero joins the chunks directly, giving 2 x 44100 samples.
    const auto direct = manager->synthesize(text, "en", style(), 2, 1.0f, 0.0f);
    EXPECT_EQ(direct.samples.size(), 88200u);
    EXPECT_EQ(direct.duration, 2.0f);
}

// The joined result is reserved ahead from the first chunk's samples per
// scalar and the silences to come, not doubled as it grows: at most one
// chunk's room stays unused.
TEST_F(Supertonic3ManagerTest, JoinedSamplesAreReservedAhead) {
    writeRepository(root.path(), {{durationFile, oneSecond}});
    std::string text;
    for (int paragraph = 0; paragraph < 9; ++paragraph) text += "The same paragraph again.\n\n";
    const auto result = ready()->synthesize(text, "en", style(), 2, 1.0f);
    ASSERT_EQ(result.samples.size(), 9 * 44100u + 8 * 2205u);
    // Nine chunks and eight silences: the unused capacity must not exceed one chunk of 44100
    // samples.
    EXPECT_LE(result.samples.capacity() - result.samples.size(), 44100u);
}

TEST_F(Supertonic3ManagerTest, StepsAndSilencesOutsideTheContractAreRefusedBeforeAnyModelRuns) {
    writeRepository(root.path());
    const auto manager = ready();
    struct Row {
        std::int64_t steps;
        float silence;
    };
    // A negative step count and a negative, NaN, infinite or huge silence each throw
    // std::invalid_argument.
    for (const auto [steps, silence] :
         {Row{-1, 0.05f}, Row{8, -0.05f}, Row{8, std::numeric_limits<float>::quiet_NaN()},
          Row{8, std::numeric_limits<float>::infinity()}, Row{8, 1e30f}}) {
        EXPECT_THROW(manager->synthesize("One.\n\nTwo.", "en", style(), steps, 1.0f, silence), std::invalid_argument)
            << steps << " " << silence;
    }
    // The duration predictor was never called, so every check runs before synthesis starts.
    EXPECT_EQ(fixtures::record().durationCalls, 0);
}

TEST_F(Supertonic3ManagerTest, KoreanAndJapaneseAreChunkedAtFiftySeven) {
    writeRepository(root.path());
    const auto manager = ready();
    std::string text;
    for (int word = 0; word < 40; ++word) text += "word" + std::to_string(word) + " ";
    // Forty words must chunk differently at 57 and at 70, or the test could not tell the two
    // limits apart.
    const auto cjk = Supertonic3TextChunker::chunk(text, 57).size();
    const auto latin = Supertonic3TextChunker::chunk(text, 70).size();
    ASSERT_NE(cjk, latin);
    testsupport::CapturedLog log("Supertonic3Manager");
    for (const std::string language : {"ko", "ja", "en", "fr"}) {
        fixtures::resetRecord();
        // Each chunk calls the duration predictor once, so the call count is the chunk count.
        manager->synthesize(text, language, style(), 0);
        EXPECT_EQ(static_cast<std::size_t>(fixtures::record().durationCalls),
                  language == "ko" || language == "ja" ? cjk : latin)
            << language;
    }
    // None of these chunks needs a second cut, so nothing is logged.
    EXPECT_TRUE(messages(log).empty());
}

TEST_F(Supertonic3ManagerTest, AnUnknownLanguageFailsAtTheFirstChunk) {
    writeRepository(root.path());
    // The language is checked when the first chunk is prepared, before the duration predictor
    // runs; the message ends with every available code.
    const auto error = errorOf([&] { ready()->synthesize("Hello.\n\nAgain.", "xx", style()); });
    EXPECT_EQ(error.errorCase(), Case::unsupportedLanguage);
    EXPECT_TRUE(std::string(error.what()).ends_with(
        "en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, "
        "sv, tr, uk, vi, na"))
        << error.what();
    EXPECT_EQ(fixtures::record().durationCalls, 0);
}

// Every row keeps its closing tag, and the rows together hold every scalar of the text.
void expectWholeRows(const fixtures::Record& seen, const std::string& language, std::size_t scalars) {
    const std::u32string close = U"</" + platform::text::UnicodeText::scalars(language) + U">";
    std::size_t spoken = 0;
    for (std::size_t call = 0; call < seen.textIds.size(); ++call) {
        // unmasked is the used length of the row, which must fit the fixed text row of 128.
        const auto length = static_cast<std::size_t>(seen.unmasked[call]);
        ASSERT_LE(length, 128u);
        for (std::size_t index = 0; index < close.size(); ++index) {
            EXPECT_EQ(seen.textIds[call][length - close.size() + index], static_cast<std::int64_t>(close[index] % 251));
        }
        spoken += length - (2 * close.size() - 1) - 1;  // less the two tags and the added full stop
    }
    EXPECT_EQ(spoken, scalars);
}

TEST_F(Supertonic3ManagerTest, ChunksBeyondTheTextRowAreCutAgainWithOneWarning) {
    writeRepository(root.path());
    const auto manager = ready();
    struct Row {
        std::string language;
        std::string text;
    };
    // 57 syllables meet the CJK chunk limit of 57, but decomposed they are 171 scalars, past the
    // text row of 128.
    std::string hangul;
    for (int index = 0; index < 57; ++index) hangul += "\uD55C";  // 한: three scalars once decomposed
    std::string kanji;
    // 150 kanji with nothing to split on.
    for (int index = 0; index < 50; ++index) kanji += "\u65E5\u672C\u8A9E";  // no white space, no ASCII mark
    for (const auto& [language, text] : {Row{"ko", hangul}, Row{"ja", kanji}}) {
        fixtures::resetRecord();
        testsupport::CapturedLog log("Supertonic3Manager");
        manager->synthesize(text, language, style(), 0);
        const auto seen = fixtures::record();
        // More than one duration call shows the manager split the text again.
        EXPECT_GT(seen.durationCalls, 1) << language;
        // Nothing may be lost in the second cut: the rows together must hold every scalar of the
        // NFKD text.
        expectWholeRows(seen, language,
                        platform::text::UnicodeText::scalars(platform::text::UnicodeText::normalizeNfkd(text)).size());
        const auto lines = messages(log);
        ASSERT_EQ(lines.size(), 1u) << language;
        // One chunk needed cutting again, and the warning is logged once for it.
        EXPECT_EQ(lines[0], "Supertonic-3 cut 1 chunk(s) again so that each fits the text row of 128 scalars");
    }
}

TEST_F(Supertonic3ManagerTest, ASecondInitializeReadsNothing) {
    serve();
    const auto manager = ready();
    const auto requests = hub.requests().size();
    const int loads = fixtures::loadCount(durationFile);
    // Deleting the indexer proves the second initialize reads nothing: it neither asks the hub nor
    // loads the models again.
    fs::remove(repositoryFolder() / "unicode_indexer.json");
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(fixtures::loadCount(durationFile), loads);
}

TEST_F(Supertonic3ManagerTest, CleanupReturnsToTheStateBeforeInitialize) {
    Supertonic3Manager never(root.path());
    // cleanup before any initialize is allowed and leaves the manager unavailable.
    never.cleanup();
    EXPECT_FALSE(never.isAvailable());
    EXPECT_EQ(errorOf([&] { never.synthesize("Hi.", "en", style()); }).errorCase(), Case::notInitialized);

    writeRepository(root.path());
    const auto manager = ready();
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(errorOf([&] { manager->synthesize("Hi.", "en", style()); }).errorCase(), Case::notInitialized);
    // The same manager can be initialized again after cleanup.
    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
}

TEST_F(Supertonic3ManagerTest, CleanupStopsARunningInitialize) {
    // The throttled hub keeps the download going long enough for cleanup to land during
    // initialize.
    hub.serve(fixtures::repository(fixtures::publishedTtsJson()).throttle(200000));
    Supertonic3Manager manager(root.path(), Units::all, VE::dynamic(Supertonic3Quantization::int8));
    auto initializing = std::async(std::launch::async, [&] { manager.initialize(); });
    // Waits up to 30 seconds for the first request, so cleanup runs while the download is under
    // way.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requests().empty(); }, std::chrono::seconds(30)));
    manager.cleanup();
    try {
        initializing.get();
        ADD_FAILURE() << "initialize finished";
    } catch (...) {
        // initialize must end with an exception that RetryPolicy counts as cancellation, not
        // finish normally.
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(Supertonic3ManagerTest, DownloadAndCreatePassesInitializeErrorsOn) {
    // The hub knows no such repository.
    const auto error = errorOf([&] { Supertonic3Manager::downloadAndCreate(root.path()); });
    // downloadAndCreate passes initialize's downloadFailed error on unchanged.
    EXPECT_EQ(error.errorCase(), Case::downloadFailed);
}

TEST_F(Supertonic3ManagerTest, AnUnreadableIndexerLeavesTheManagerUninitialised) {
    writeRepository(root.path());
    // The first manager fills the cache, so later initializes read the indexer from disk only.
    ready();  // fills the cache
    const fs::path indexer = repositoryFolder() / "unicode_indexer.json";
    struct Row {
        const char* name;
        std::function<void()> spoil;
        const char* text;
    };
    // Each row spoils the indexer one way and gives a piece of the expected message; an empty
    // piece matches any message.
    const std::vector<Row> rows{
        {"a folder in its place", [&] { fs::create_directory(indexer); }, ""},
        {"malformed", [&] { root.write(indexer, "[1, 2"); }, "parse error"},
        {"a fraction", [&] { root.write(indexer, "[1, 2.5]"); }, "entry 1 is not a 64-bit integer"},
        {"beyond 64 bits", [&] { root.write(indexer, "[18446744073709551615]"); }, "entry 0 is not a 64-bit integer"},
        {"an object", [&] { root.write(indexer, "{}"); }, "the indexer is not a JSON array"},
    };
    for (const auto& [name, spoil, text] : rows) {
        // remove_all clears both a file and the folder made by the first row.
        fs::remove_all(indexer);
        spoil();
        Supertonic3Manager manager(root.path(), Units::all, VE::dynamic(Supertonic3Quantization::int8));
        const auto error = errorOf([&] { manager.initialize(); });
        EXPECT_EQ(error.errorCase(), Case::unicodeIndexerLoadFailed) << name;
        EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << name << ": " << error.what();
        EXPECT_FALSE(manager.isAvailable()) << name;
        fs::remove_all(indexer);
        // With a good indexer back, the same failed manager must initialize, so a failure leaves
        // nothing that blocks a retry.
        root.write(indexer, fixtures::indexerJson());
        manager.initialize();
        EXPECT_TRUE(manager.isAvailable()) << name;
    }
}

TEST_F(Supertonic3ManagerTest, TheReadyLineNamesTheComputeUnits) {
    writeRepository(root.path());
    struct Row {
        Units units;
        const char* label;
    };
    // Each ready manager logs exactly one line naming its compute units; a value outside the four
    // known ones reads as unknown.
    for (const auto [units, label] : {Row{Units::cpuOnly, "cpuOnly"}, Row{Units::cpuAndGPU, "cpuAndGPU"},
                                      Row{Units::all, "all"}, Row{Units::cpuAndNeuralEngine, "cpuAndNeuralEngine"},
                                      Row{static_cast<Units>(7), "unknown"}}) {
        testsupport::CapturedLog log("Supertonic3Manager");
        ready(units);
        EXPECT_EQ(messages(log), std::vector<std::string>{"Supertonic-3 ready (compute units: " + std::string(label) + ")"});
    }
}

TEST_F(Supertonic3ManagerTest, AConfigurationOf22050HertzSetsTheSilenceAndTheCut) {
    writeRepository(root.path(), {{durationFile, oneSecond}}, R"({"ae":{"sample_rate":22050,"base_chunk_size":256},)"
                                       R"("ttl":{"chunk_compress_factor":4,"latent_dim":16}})");
    const auto result = ready()->synthesize("One.\n\nTwo.", "en", style(), 1, 1.0f);
    // At 22050 Hz the silence is 0.05 x 22050 = 1102.5, truncated to 1102 samples.
    EXPECT_EQ(result.samples.size(), 22050u + 1102u + 22050u);
    // The vocoder sees 16 x 4 = 64 channels and 22 frames: 22050 samples over 256 x 4 = 1024 per
    // frame is 21.5, rounded up.
    EXPECT_EQ(fixtures::record().vocoderShapes.front(), (platform::ml::MLShape{1, 64, 22}));
}

TEST_F(Supertonic3ManagerTest, DownloadsSpeaksThreeLanguagesAndWritesAWaveFile) {
    serve();
    // Downloads everything through the hub and uses the int4 aneBucketed estimators.
    const auto manager = Supertonic3Manager::downloadAndCreate(root.path(), Units::all,
                                                               VE::aneBucketed(Supertonic3Quantization::int4));
    // Voice styles come from the downloaded repository, and m1 loads under the name M1.
    const auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, root.path());
    EXPECT_EQ(voice.name, "M1");
    struct Row {
        const char* language;
        const char* text;
    };
    for (const auto [language, text] :
         {Row{"en", "Good morning.\n\nThe weather is fine.\n\nSee you later."},
          Row{"ko", "\uC548\uB155\uD558\uC138\uC694.\n\n\uBC18\uAC11\uC2B5\uB2C8\uB2E4.\n\n\uC88B\uC740 \uD558\uB8E8."},
          Row{"ja", "\u304A\u306F\u3088\u3046\u3002\n\n\u3044\u3044\u5929\u6C17\u3002\n\n\u307E\u305F\u306D\u3002"}}) {
        const auto result = manager->synthesize(text, language, voice);
        // Writing the samples as a WAV file and reading it back checks rate, channel count and
        // length end to end.
        const auto wav = AudioWAV::data(result.samples, 44100, false);
        const fs::path file = root / (std::string(language) + ".wav");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                   static_cast<std::streamsize>(wav.size()));
        const auto read = platform::audio::AudioFile::open(file);
        EXPECT_EQ(read->processingFormat().sampleRate, 44100.0) << language;
        EXPECT_EQ(read->processingFormat().channelCount, 1u) << language;
        EXPECT_EQ(read->length(), static_cast<std::int64_t>(result.samples.size())) << language;
        // Three paragraphs must give more than three silences' worth of samples, so speech is
        // present.
        EXPECT_GT(result.samples.size(), 3u * 2205u) << language;
    }
}

}  // namespace
}  // namespace tessaro
