/*
 * Exercises LuxTtsManager on a scripted model repository in a temporary root, covering initialize
 * and cleanup, downloads from a loopback hub, and synthesis from token ids or English text. Most
 * tests replace the model pass with a ScriptedPass whose callback returns chosen audio and frame
 * counts and records each call. That lets the tests check how the manager splits text into spans,
 * re-draws passes with too many inner pauses, and feeds each span's output back as the next
 * prompt. They also check how it trims and crossfades the spans. A few tests use the real pass or
 * the real bundled G2P and check that the result reads back as 48 kHz WAV.
 */
#include "engine/TTS/LuxTTS/LuxTtsManager.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/AudioWAV.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/LuxTTS/LuxTtsContinuation.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"
#include "engine/Shared/ResourceBundle.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/engine/TTS/LuxTTS/LuxTtsPrompts.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/LuxTtsG2pFixture.hpp"
#include "tests/support/LuxTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <fstream>
#include <limits>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace lux = testsupport::luxtts;
namespace LC = LuxTtsContinuation;
using Case = LuxTtsError::Case;
using TokenIds = std::vector<std::int64_t>;

// Scripted vocabulary ids, the same as in the continuation tests: space 1, comma 28, full stop 29.
constexpr std::int64_t fullStop = 29, comma = 28, space = 1;
// Boundary ids given to LC::chunks when a test recomputes the manager's spans.
const LC::TokenSet boundaries = {1, 28, 29, 30, 31, 32, 33, 34};

// Letters a, b, … of the scripted vocabulary.
TokenIds letters(std::int64_t count) {
    // Cycles through ids 2 to 27, so letters repeat but no id is a boundary.
    TokenIds made;
    for (std::int64_t i = 0; i < count; ++i) made.push_back(2 + i % 26);
    return made;
}

// A draw with `pauses` inner pauses, its middle tone `width` windows long.
std::vector<float> pausedAudio(std::int64_t pauses, std::int64_t width = 20) {
    // Windows are 480 samples at 48 kHz. Each 10-window gap is 100 ms, long enough to count as an
    // inner pause, while the 5-window gaps at both ends are edges and never count. Varying width
    // makes draws differ in their bits while keeping the same pause count.
    std::vector<float> audio = lux::joined({lux::gap(5), lux::tone(width)});
    for (std::int64_t i = 0; i < pauses; ++i) audio = lux::joined({audio, lux::gap(10), lux::tone(20)});
    return lux::joined({audio, lux::gap(5)});
}

bool sameBits(const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

// Returns the case and sentence of a thrown LuxTtsError. Any other exception escapes and fails the
// test, and no throw records a failure and returns a default pair.
template <typename Work> std::pair<Case, std::string> luxFailure(Work&& work) {
    try {
        work();
    } catch (const LuxTtsError& error) {
        return {error.errorCase(), error.what()};
    }
    ADD_FAILURE() << "no LuxTtsError";
    return {};
}

// The result written as WAV reads back as 48 kHz mono of the same length.
void expectWavRoundTrip(const LuxTtsSynthesisResult& result, const fs::path& wav) {
    // Encodes with AudioWAV, then checks the header libsndfile reads back: rate, channel count and
    // frame count.
    const auto bytes = AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    // ASSERT in a void helper leaves only the helper; the caller carries on.
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(result.samples.size()));
}

// The prompt clips are made once per suite in a shared folder, while each test gets its own root
// with a freshly written scripted repository.
class LuxTtsManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prompts = new testsupport::TemporaryFolder;
        twoSeconds = luxttstest::speechFile(prompts->path(), 2.0);
        sixSeconds = luxttstest::speechFile(prompts->path(), 6.0);
    }
    static void TearDownTestSuite() {
        delete prompts;
        prompts = nullptr;
    }

    // The repository is written before any manager is made, so a manager given root finds the gpu
    // variant under root/luxtts.
    LuxTtsManagerTest() { lux::writeRepository(root / "luxtts", {"gpu"}); }

    // An initialised manager drawing through `pass`.
    std::unique_ptr<LuxTtsManager> manager(const lux::ScriptedPass& pass) {
        // Every draw goes to pass, and initialize runs here so tests start from a ready manager.
        auto made = std::make_unique<LuxTtsManager>(root.path(), "gpu", std::nullopt, pass.factory());
        made->initialize();
        return made;
    }

    // An initialised manager drawing through the real pass.
    std::unique_ptr<LuxTtsManager> realManager() {
        // Without a factory the manager draws through the real synthesizer on the scripted models.
        auto made = std::make_unique<LuxTtsManager>(root.path(), "gpu");
        made->initialize();
        return made;
    }

    // A raw pointer, so the folder lives from SetUpTestSuite to TearDownTestSuite rather than
    // inside any one test.
    static inline testsupport::TemporaryFolder* prompts = nullptr;
    static inline fs::path twoSeconds, sixSeconds;
    testsupport::TemporaryFolder root;
};

// Every draw returns speech without inner pauses and 40 generated frames, so nothing is ever
// re-drawn.
lux::ScriptedPass cleanPass() {
    return lux::ScriptedPass([](const lux::PassCall&, std::size_t) { return lux::passResult(pausedAudio(0), 40); });
}

// Before initialize, both entry points fail with notInitialized. A second initialize loads nothing
// and logs nothing more, cleanup may run twice, and after cleanup initialize loads the models
// again.
TEST_F(LuxTtsManagerTest, InitializesOnceCleansUpAndInitializesAgain) {
    const auto pass = cleanPass();
    LuxTtsManager made(root.path(), "gpu", std::nullopt, pass.factory());
    const auto synthesise = [&] { made.synthesize(letters(10), twoSeconds, letters(40)); };
    EXPECT_FALSE(made.isAvailable());
    EXPECT_EQ(luxFailure(synthesise).second, "LuxTTS is not initialized. Call initialize() first.");
    EXPECT_EQ(luxFailure([&] { made.synthesize("abc", twoSeconds, "abc"); }).first, Case::notInitialized);

    const int loads = lux::loadCount("gpu/TextEncoder.mlmodelc");
    testsupport::CapturedLog log("LuxTtsManager");
    made.initialize();
    made.initialize();
    EXPECT_TRUE(made.isAvailable());
    // loadCount rises by one over two initialize calls, so the second returned early.
    EXPECT_EQ(lux::loadCount("gpu/TextEncoder.mlmodelc"), loads + 1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"LuxTTS ready (variant: gpu)"});
    synthesise();

    made.cleanup();
    EXPECT_FALSE(made.isAvailable());
    EXPECT_EQ(luxFailure(synthesise).first, Case::notInitialized);
    made.cleanup();

    made.initialize();
    EXPECT_TRUE(made.isAvailable());
    EXPECT_EQ(lux::loadCount("gpu/TextEncoder.mlmodelc"), loads + 2);
    synthesise();
    // Only the two successful token-id syntheses reached the pass; the failing calls never drew.
    EXPECT_EQ(pass.calls().size(), 2u);
}

class LuxTtsManagerHubTest : public LuxTtsManagerTest {
protected:
    // The cache variable moves the download cache into a temporary folder, and the registry's base
    // URL points at the loopback hub. Offline mode is off so downloads are attempted. cache is
    // declared before cacheVariable, so it exists when the initializer reads its path.
    LuxTtsManagerHubTest() : cacheVariable("XDG_CACHE_HOME", (cache / "xdg").string()) {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
    }
    // The registry is reset again so the hub's URL does not outlive the test.
    ~LuxTtsManagerHubTest() override { ModelRegistry::resetForTesting(); }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder cache;
    platform::foundation::ScopedEnvironment cacheVariable;
};

// With no root, downloadAndCreate fetches the ane variant into the XDG cache and returns a ready
// manager. A two-second prompt gives 188 prompt frames.
TEST_F(LuxTtsManagerHubTest, DownloadAndCreateFetchesTheModelsAndSynthesises) {
    hub.serve(lux::hubRepository());
    const auto made = LuxTtsManager::downloadAndCreate(std::nullopt, "ane");
    EXPECT_TRUE(made->isAvailable());
    EXPECT_TRUE(fs::exists(cache / "xdg/tessaro/Models/luxtts/ane/FmDecoder.mlmodelc"));
    const auto result = made->synthesize(letters(20), twoSeconds, letters(40));
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 188);
}

// The hub serves nothing here, so initialize throws downloadFailed and isAvailable stays false.
TEST_F(LuxTtsManagerHubTest, AFailedDownloadLeavesTheManagerUninitialised) {
    LuxTtsManager made(std::nullopt, "gpu");
    EXPECT_EQ(luxFailure([&] { made.initialize(); }).first, Case::downloadFailed);
    EXPECT_FALSE(made.isAvailable());
}

// cleanup, called inside the first progress callback, makes the running initialize throw
// CancellationError. call_once keeps later callbacks from calling cleanup again, and a later
// initialize still succeeds.
TEST_F(LuxTtsManagerHubTest, CleanupCancelsARunningInitialize) {
    hub.serve(lux::hubRepository());
    LuxTtsManager made(std::nullopt, "gpu");
    std::once_flag once;
    EXPECT_THROW(made.initialize([&](const DownloadProgress&) { std::call_once(once, [&] { made.cleanup(); }); }),
                 CancellationError);
    EXPECT_FALSE(made.isAvailable());
    made.initialize();
    EXPECT_TRUE(made.isAvailable());
}

// The stop is requested during the first draw, after which there is no re-draw and no second span,
// and CancellationError is thrown. A second call with the token already stopped draws nothing at
// all.
TEST_F(LuxTtsManagerTest, AStopMakesNoFurtherDraw) {
    std::stop_source stop;
    const lux::ScriptedPass pass([&stop](const lux::PassCall&, std::size_t) {
        stop.request_stop();
        return lux::passResult(pausedAudio(2), 40);
    });
    const auto made = manager(pass);
    // Two spans, and re-draws wanted for the first.
    EXPECT_THROW(made->synthesize(letters(103), twoSeconds, letters(40), 1.0f, 42, 3, 0, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(pass.calls().size(), 1u);
    EXPECT_THROW(made->synthesize(letters(10), twoSeconds, letters(40), 1.0f, 42, 3, 0, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(pass.calls().size(), 1u);
}

// Each bad input fails with the same sentence whether the text fits one span or needs
// continuation.
TEST_F(LuxTtsManagerTest, InputsThePassRefusesFailWithItsTexts) {
    // 200 frames at 44.1 kHz: about 109 samples at 24 kHz, short of one mel frame.
    const fs::path tiny = root / "tiny.wav";
    // A float WAV of 200 frames at 44.1 kHz, written with libsndfile.
    SF_INFO format{.frames = 0, .samplerate = 44100, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                   .sections = 0, .seekable = 0};
    SNDFILE* file = sf_open(tiny.c_str(), SFM_WRITE, &format);
    ASSERT_NE(file, nullptr);
    const std::vector<float> samples = luxttstest::sine(440.0, 0.2, 200);
    ASSERT_EQ(sf_writef_float(file, samples.data(), 200), 200);
    sf_close(file);

    const auto made = realManager();
    struct Row {
        TokenIds text, prompt;
        fs::path audio;
        float speed;
        std::string message;
    };
    const std::string tooShort = "LuxTTS prompt audio invalid: prompt too short for one mel frame";
    const std::string noSpeed = "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)";
    const Row rows[] = {
        {{}, letters(40), twoSeconds, 1.0f, "LuxTTS tokenizer failure: text produced no tokens"},
        {letters(20), {}, twoSeconds, 1.0f, "LuxTTS tokenizer failure: prompt produced no tokens"},
        {letters(20), letters(40), twoSeconds, 0.0f, noSpeed},
        {letters(103), letters(40), twoSeconds, 0.0f, noSpeed},  // at the first span
        {letters(20), letters(40), tiny, 1.0f, tooShort},
        {letters(103), letters(40), tiny, 1.0f, tooShort},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(luxFailure([&] { made->synthesize(row.text, row.audio, row.prompt, row.speed); }).second,
                  row.message)
            << row.text.size() << " tokens";
    }
}

// Each prompt leaves too little room per span, so synthesize throws inputTooLong before drawing.
// Frames per token divide prompt frames by prompt tokens: 188 ÷ 10 = 18.8, 188 ÷ 40 = 4.7 and 469
// ÷ 10 = 46.9.
TEST_F(LuxTtsManagerTest, TooLongInputsNameFramesPerTokenSpeedAndSpanLimit) {
    const auto pass = cleanPass();
    const auto made = manager(pass);
    struct Row {
        fs::path prompt;
        std::int64_t promptTokens;
        float speed;
        std::string framesPerToken, speedText, limit;
    };
    const Row rows[] = {
        {twoSeconds, 0, 1.0f, "188.0", "1.0", "102"},  // an empty transcript divides by one token
        {twoSeconds, 10, 1.0f, "18.8", "1.0", "24"},
        {twoSeconds, 40, 0.05f, "4.7", "0.05", "4"},
        {sixSeconds, 10, 1.0f, "46.9", "1.0", "9"},  // only the first 5 s count: 469 frames
    };
    for (const auto& row : rows) {
        const auto [errorCase, text] =
            luxFailure([&] { made->synthesize(letters(103), row.prompt, letters(row.promptTokens), row.speed); });
        EXPECT_EQ(errorCase, Case::inputTooLong);
        EXPECT_EQ(text, "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields " + row.framesPerToken +
                            " mel frames per token (plausible \u2264 12) at speed " + row.speedText +
                            ", leaving spans of " + row.limit +
                            " tokens (minimum 8); trim prompt silence or check that the transcript matches the clip");
    }
    // No row reached the pass.
    EXPECT_TRUE(pass.calls().empty());
}

// A six-second prompt logs exactly one warning and gives 469 prompt frames against the 188 of two
// seconds.
TEST_F(LuxTtsManagerTest, ALongPromptIsWarnedAboutAndUsedWhole) {
    const auto made = realManager();
    testsupport::CapturedLog log("LuxTtsManager");
    const auto result = made->synthesize(letters(20), sixSeconds, letters(40));
    EXPECT_EQ(result.promptFrames, 469);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message,
              "LuxTTS prompt is 6.0 s; only the first 5.0 s condition the model while the whole transcript sets the "
              "duration ratio \u2014 trim the clip and transcript to match");
    EXPECT_EQ(entries[0].type, platform::log::LogType::error);  // warnings go out as errors

    const auto pass = cleanPass();
    manager(pass)->synthesize(letters(20), sixSeconds, letters(40));
    // Over 140000 samples at the 24 kHz prompt rate means the pass got nearly all 144000 samples
    // of the six seconds, not the 120000 of the first five.
    EXPECT_GT(pass.calls().at(0).promptLength, 140000u);
}

// A 102-token text goes whole in one draw without any log, although the span limit logged below
// for this prompt is 99. At 103 tokens it is chunked into balanced spans of 52 and 51 and the
// split is logged.
TEST_F(LuxTtsManagerTest, OneHundredTwoTokensAreOneSpanAndOneHundredThreeContinue) {
    const auto pass = cleanPass();
    const auto made = manager(pass);
    testsupport::CapturedLog log("LuxTtsManager");
    made->synthesize(letters(102), twoSeconds, letters(40));
    ASSERT_EQ(pass.calls().size(), 1u);
    EXPECT_EQ(pass.calls()[0].textIds, letters(102));
    EXPECT_TRUE(log.messages().empty());

    const TokenIds text = letters(103);
    made->synthesize(text, twoSeconds, letters(40));
    const auto calls = pass.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].textIds, TokenIds(text.begin(), text.begin() + 52));
    EXPECT_EQ(calls[2].textIds, TokenIds(text.begin() + 52, text.end()));
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "LuxTTS continuation synthesis: 103 target tokens in 2 balanced spans (\u2264 99 "
                                  "tokens each)"});
}

// A draw with more inner pauses than the text allows is drawn again with the next seed, up to
// maxRedraws times, stopping early once a draw is clean. The draw with the fewest spurious pauses
// is kept, the earlier one on a tie. A warning comes only after re-drawing, when spurious pauses
// remain; with 0 or −1 re-draws there is neither.
TEST_F(LuxTtsManagerTest, ReDrawsKeepTheCleanestPassAndTheEarlierOnATie) {
    struct Row {
        std::int64_t maxRedraws;
        std::vector<std::int64_t> pauses;  // of the draws in turn
        bool comma;                        // the text allows one pause
        std::size_t chosen;
        std::int64_t redraws, residual;
        bool warned;
    };
    const Row rows[] = {
        {3, {2, 2, 2, 2}, false, 0, 3, 2, true}, {0, {2}, false, 0, 0, 2, false},
        {-1, {2}, false, 0, 0, 2, false},        {3, {2, 1, 0}, false, 2, 2, 0, false},
        {2, {2, 1, 1}, false, 1, 2, 1, true},    {3, {0}, false, 0, 0, 0, false},
        {3, {3, 1}, true, 1, 1, 0, false},       {3, {1}, true, 0, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.maxRedraws << " re-draws, first " << row.pauses[0] << " pauses");
        const lux::ScriptedPass pass([&row](const lux::PassCall&, std::size_t index) {
            // The tone width 20 + index makes each draw's samples unique, so the kept draw is
            // recognisable bit for bit. The third argument 7 becomes the prompt frame count.
            return lux::passResult(pausedAudio(row.pauses.at(index), 20 + static_cast<std::int64_t>(index)), 40, 7);
        });
        const auto made = manager(pass);
        TokenIds text = letters(20);
        // A comma in the text allows one inner pause, so spurious pauses are counted beyond it.
        if (row.comma) text[10] = comma;
        testsupport::CapturedLog log("LuxTtsManager");
        const auto result = made->synthesize(text, twoSeconds, letters(40), 1.0f, 42, row.maxRedraws);
        const auto calls = pass.calls();
        ASSERT_EQ(calls.size(), row.pauses.size());
        // Re-draws step the seed by one from 42.
        for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].seed, 42 + i);
        EXPECT_TRUE(sameBits(result.samples, pausedAudio(row.pauses[row.chosen], 20 + row.chosen)));
        EXPECT_EQ(result.redraws, row.redraws);
        EXPECT_EQ(result.residualPauses, row.residual);
        EXPECT_EQ(result.promptFrames, 7);

        const std::int64_t allowed = row.comma ? 1 : 0;
        std::vector<std::string> expected;
        // Each re-draw message reports the fewest spurious pauses seen so far, starting from the
        // first draw's. For example, pauses {2, 1, 1} with two re-draws log 2 and then 1, and the
        // closing warning gives the residual 1.
        std::int64_t best = row.pauses[0] - allowed;
        for (std::int64_t j = 1; j <= row.redraws; ++j) {
            expected.push_back("LuxTTS span 1/1: " + std::to_string(best) + " spurious pause(s) beyond the " +
                               std::to_string(allowed) + " the text allows; re-drawing (attempt " + std::to_string(j) +
                               ")");
            best = std::min(best, std::max<std::int64_t>(row.pauses[j] - allowed, 0));
        }
        if (row.warned) {
            expected.push_back("LuxTTS span 1/1: " + std::to_string(row.residual) + " spurious pause(s) remain after " +
                               std::to_string(row.redraws) + " re-draws; keeping the cleanest pass");
        }
        EXPECT_EQ(log.messages(), expected);
    }
}

// Span seeds step by 64 and wrap in 64 bits. From 2^64 − 10, the second span starts at 2^64 − 10 +
// 64 − 2^64 = 54, its re-draw uses 55, and the third span starts at 118. Only the second span's
// first draw has a pause, so there is one re-draw in all.
TEST_F(LuxTtsManagerTest, SpanSeedsStepBySixtyFourAndWrap) {
    const lux::ScriptedPass pass([](const lux::PassCall&, std::size_t index) {
        return lux::passResult(pausedAudio(index == 1 ? 1 : 0), 40);
    });
    const auto made = manager(pass);
    const std::uint64_t seed = std::numeric_limits<std::uint64_t>::max() - 9;
    const auto result = made->synthesize(letters(250), twoSeconds, letters(40), 1.0f, seed, 3);
    std::vector<std::uint64_t> seeds;
    for (const auto& call : pass.calls()) seeds.push_back(call.seed);
    EXPECT_EQ(seeds, (std::vector<std::uint64_t>{seed, 54, 55, 118}));
    EXPECT_EQ(result.redraws, 1);
    EXPECT_EQ(result.residualPauses, 0);
}

// The first span draws at the requested speed with the caller's prompt resampled to 24 kHz. The
// next draws at speed 1, with the first span's text ids as its transcript and its 48 kHz audio
// resampled to 24 kHz and fitted to the generated frames. One second becomes 24000 samples, so 130
// frames pad it to 33280 and 50 frames cut it to 12800.
TEST_F(LuxTtsManagerTest, LaterSpansTakeTheSpanBeforeAsPromptAtSpeedOne) {
    for (const std::int64_t generated : {130, 50}) {
        SCOPED_TRACE(generated);
        const std::vector<float> first = lux::joined({lux::tone(80), lux::gap(20)});  // 1 s at 48 kHz
        const lux::ScriptedPass pass([&first, generated](const lux::PassCall&, std::size_t index) {
            return lux::passResult(index == 0 ? first : pausedAudio(0), generated);
        });
        const auto made = manager(pass);
        made->synthesize(letters(103), twoSeconds, letters(40), 0.8f);
        const auto calls = pass.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].speed, 0.8f);
        EXPECT_EQ(calls[0].promptIds, letters(40));
        EXPECT_EQ(calls[0].prompt, AudioConverter(24000.0).resampleAudioFile(twoSeconds));
        EXPECT_EQ(calls[1].speed, 1.0f);
        EXPECT_EQ(calls[1].promptIds, calls[0].textIds);
        std::vector<float> expected = AudioConverter(24000.0).resample(first, 48000.0);
        LC::fitPromptLength(expected, generated);
        ASSERT_EQ(calls[1].prompt.size(), static_cast<std::size_t>(generated * 256));
        EXPECT_TRUE(sameBits(calls[1].prompt, expected));
    }
}

// Spans are trimmed around their speech runs, with 1440 samples of margin for the crossfade. The
// first keeps its start and ends 1440 after its speech; the middle one starts 1440 before and ends
// 1440 after; the last starts 1440 before and keeps its end. The first tone ends at window 60, so
// the first piece is 60 × 480 + 1440 samples.
TEST_F(LuxTtsManagerTest, SpansAreTrimmedToTheirSpeechAndCrossfaded) {
    const std::vector<std::vector<float>> audio = {
        lux::joined({lux::gap(10), lux::tone(50), lux::gap(30)}),
        lux::joined({lux::gap(20), lux::tone(40), lux::gap(25)}),
        lux::joined({lux::gap(15), lux::tone(30), lux::gap(12)}),
    };
    const lux::ScriptedPass pass([&audio](const lux::PassCall&, std::size_t index) {
        return lux::passResult(audio.at(index), 60 + static_cast<std::int64_t>(index), 100 + index);
    });
    const auto made = manager(pass);
    const auto result = made->synthesize(letters(250), twoSeconds, letters(40));
    ASSERT_EQ(pass.calls().size(), 3u);

    const auto piece = [&audio](std::size_t index, std::int64_t start, std::int64_t end) {
        return std::vector<float>(audio[index].begin() + start, audio[index].begin() + end);
    };
    std::vector<float> expected;
    LC::appendWithCrossfade(piece(0, 0, 60 * 480 + 1440), expected, 1440);
    LC::appendWithCrossfade(piece(1, 20 * 480 - 1440, 60 * 480 + 1440), expected, 1440);
    LC::appendWithCrossfade(piece(2, 15 * 480 - 1440, static_cast<std::int64_t>(audio[2].size())), expected, 1440);
    EXPECT_TRUE(sameBits(result.samples, expected));
    EXPECT_EQ(result.sampleRate, 48000);
    // Prompt frames come from the first span alone, generated frames add up over the spans, and
    // the features length is their sum, 100 + 183.
    EXPECT_EQ(result.promptFrames, 100);
    EXPECT_EQ(result.generatedFrames, 60 + 61 + 62);
    EXPECT_EQ(result.featuresLength, 100 + 183);
}

// A first span ending in a full stop, alone or before a space, joins with all of its audio,
// trailing silence included, while the next span is still trimmed at its start.
TEST_F(LuxTtsManagerTest, ASpanEndingInPausePunctuationKeepsItsSilence) {
    const std::vector<float> first = lux::joined({lux::gap(10), lux::tone(50), lux::gap(30)});
    const std::vector<float> second = lux::joined({lux::gap(20), lux::tone(40), lux::gap(25)});
    for (const bool withSpace : {false, true}) {
        const lux::ScriptedPass pass([&](const lux::PassCall&, std::size_t index) {
            return lux::passResult(index == 0 ? first : second, 60);
        });
        TokenIds text = letters(103);
        // The first of the 52/51 spans ends at index 51, so the stop is its last token or comes
        // just before a final space.
        text[withSpace ? 50 : 51] = fullStop;
        if (withSpace) text[51] = space;
        const auto result = manager(pass)->synthesize(text, twoSeconds, letters(40));
        ASSERT_EQ(pass.calls().at(0).textIds.size(), 52u);
        std::vector<float> expected = first;
        LC::appendWithCrossfade(std::vector<float>(second.begin() + 20 * 480 - 1440, second.end()), expected, 1440);
        EXPECT_TRUE(sameBits(result.samples, expected)) << withSpace;
    }
}

// A span with no speech run joins whole instead of being trimmed to nothing.
TEST_F(LuxTtsManagerTest, ASpanWithoutSpeechJoinsWhole) {
    const std::vector<float> silent(48000, 0.0f);
    const std::vector<float> second = lux::joined({lux::gap(20), lux::tone(40), lux::gap(25)});
    const lux::ScriptedPass pass([&](const lux::PassCall&, std::size_t index) {
        return lux::passResult(index == 0 ? silent : second, 60);
    });
    const auto result = manager(pass)->synthesize(letters(103), twoSeconds, letters(40));
    std::vector<float> expected = silent;
    LC::appendWithCrossfade(std::vector<float>(second.begin() + 20 * 480 - 1440, second.end()), expected, 1440);
    EXPECT_TRUE(sameBits(result.samples, expected));
}

// With one span the pass's samples, rate and frame counts come back unchanged. Only redraws and
// residual pauses come from the manager: here 0, and the one pause kept because no re-draw is
// allowed.
TEST_F(LuxTtsManagerTest, OneSpanComesBackAsThePassGaveItButForItsCounters) {
    const std::vector<float> audio = pausedAudio(1);
    const lux::ScriptedPass pass([&audio](const lux::PassCall&, std::size_t) {
        auto result = lux::passResult(audio, 9, 7);
        result.sampleRate = 44100;
        result.featuresLength = 123;
        return result;
    });
    const auto result = manager(pass)->synthesize(letters(20), twoSeconds, letters(40), 1.0f, 42, 0);
    EXPECT_TRUE(sameBits(result.samples, audio));
    EXPECT_EQ(result.sampleRate, 44100);
    EXPECT_EQ(result.promptFrames, 7);
    EXPECT_EQ(result.generatedFrames, 9);
    EXPECT_EQ(result.featuresLength, 123);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 1);
}

// The string overload maps each character to an id, 'a' to 2 and 'b' to 3, and splits 103 ids into
// 52 and 51. The allowance is extra pauses spread over the spans: 0 or −1 covers none, so each
// span re-draws once for four draws, and 1 covers one span, for three.
TEST_F(LuxTtsManagerTest, PhonemesAndExtraPausesSpreadOverTheSpans) {
    struct Row {
        std::int64_t allowance;
        std::size_t draws;
    };
    // Every draw holds one pause; two extra pauses allow one in each span.
    for (const Row row : {Row{2, 2}, Row{0, 4}, Row{-1, 4}, Row{1, 3}}) {
        const lux::ScriptedPass pass(
            [](const lux::PassCall&, std::size_t) { return lux::passResult(pausedAudio(1), 40); });
        const auto made = manager(pass);
        std::string text;
        for (int i = 0; i < 103; ++i) text += static_cast<char>('a' + i % 26);
        const auto result = made->synthesize(text, twoSeconds, std::string(40, 'b'), 1.0f, 42, 1, row.allowance);
        const auto calls = pass.calls();
        EXPECT_EQ(calls.size(), row.draws) << row.allowance;
        EXPECT_EQ(calls.at(0).textIds, TokenIds(letters(52)));
        EXPECT_EQ(calls.at(0).promptIds, TokenIds(40, 3));
    }
}

// A missing or unreadable prompt fails as invalidPromptAudio, and its sentence carries
// AudioConverter's own error text for that path.
TEST_F(LuxTtsManagerTest, UnreadablePromptsAndFailedResamplingAreReported) {
    const auto pass = cleanPass();
    const auto made = manager(pass);
    const fs::path missing = root / "missing.wav";
    const fs::path garbage = root / "garbage.wav";
    std::ofstream(garbage, std::ios::binary) << "this is not audio at all";
    for (const auto& path : {missing, garbage}) {
        std::string description;
        try {
            AudioConverter(24000.0).resampleAudioFile(path);
        } catch (const std::exception& error) {
            description = error.what();
        }
        ASSERT_FALSE(description.empty());
        const auto [errorCase, text] = luxFailure([&] { made->synthesize(letters(20), path, letters(40)); });
        EXPECT_EQ(errorCase, Case::invalidPromptAudio);
        EXPECT_EQ(text, "LuxTTS prompt audio invalid: cannot load " + path.string() + ": " + description);
    }

    // A pass reporting a rate of 0 fails only when its audio must be resampled into the next
    // span's prompt, so the 103-token text stops with inferenceFailed after one draw.
    const lux::ScriptedPass rateless([](const lux::PassCall&, std::size_t) {
        auto result = lux::passResult(pausedAudio(0), 40);
        result.sampleRate = 0;
        return result;
    });
    std::string description;
    try {
        AudioConverter(24000.0).resample(pausedAudio(0), 0.0);
    } catch (const std::exception& error) {
        description = error.what();
    }
    const auto [errorCase, text] =
        luxFailure([&] { manager(rateless)->synthesize(letters(103), twoSeconds, letters(40)); });
    EXPECT_EQ(errorCase, Case::inferenceFailed);
    EXPECT_EQ(text, "LuxTTS inference failed at continuation prompt resample: " + description);
    EXPECT_EQ(rateless.calls().size(), 1u);
}

// An error thrown by the second span's draw reaches the caller unchanged, and the third span is
// never drawn.
TEST_F(LuxTtsManagerTest, AFailedSpanEndsTheSynthesis) {
    const lux::ScriptedPass pass([](const lux::PassCall&, std::size_t index) {
        if (index == 1) throw LuxTtsError::inferenceFailed("Vocoder282", "scripted failure");
        return lux::passResult(pausedAudio(0), 40);
    });
    const auto [errorCase, text] =
        luxFailure([&] { manager(pass)->synthesize(letters(250), twoSeconds, letters(40)); });
    EXPECT_EQ(text, "LuxTTS inference failed at Vocoder282: scripted failure");
    EXPECT_EQ(pass.calls().size(), 2u);
}

// The recording factory wraps a real LuxTtsSynthesizer built on the manager's model store and
// notes each span's ids and sample count.
TEST_F(LuxTtsManagerTest, EndToEndContinuationWithTheRealPass) {
    std::vector<std::vector<std::int64_t>> spans;
    std::vector<std::size_t> lengths;
    const auto recording = [&](std::shared_ptr<LuxTtsModelStore> store) {
        const auto synthesizer = std::make_shared<LuxTtsSynthesizer>(AppLogger("LuxTtsSynthesizer"), store);
        return [&, synthesizer](const TokenIds& promptIds, const TokenIds& textIds, const std::vector<float>& prompt,
                                float speed, std::uint64_t seed) {
            auto result = synthesizer->synthesize(promptIds, textIds, prompt, speed, seed);
            spans.push_back(textIds);
            lengths.push_back(result.samples.size());
            return result;
        };
    };
    LuxTtsManager made(root.path(), "gpu", std::nullopt, recording);
    made.initialize();
    std::string text;
    const std::string words = "the cat sat on a mat and then it ran off ";
    while (text.size() < 300) text += words;
    text.resize(300);
    const std::string transcript = "the quick brown fox jumps over the lazy";

    const auto result = made.synthesize(text, twoSeconds, transcript);
    const auto tokenizer = LuxTtsTokenizer::fromBytes(lux::tokensText(), "tokens.txt");
    const auto ids = tokenizer.tokenIds(text);
    // The scripted vocabulary gives one id per character here, so 300 characters become 300 ids.
    ASSERT_EQ(ids.size(), 300u);
    // The spans must match chunks at the limit for 188 prompt frames, the transcript's 39 ids and
    // speed 1.
    EXPECT_EQ(spans, LC::chunks(ids, LC::maxSpanTokens(188, 39, 1.0), boundaries));
    ASSERT_GT(spans.size(), 2u);
    std::size_t stitched = 0;
    for (const auto length : lengths) stitched += length;
    // The test expects every span's full output less one 1440-sample overlap per join. Asserting
    // more than two spans first keeps lengths.size() − 1 positive.
    stitched -= 1440 * (lengths.size() - 1);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.samples.size(), stitched);
    EXPECT_EQ(result.redraws, 0);
    expectWavRoundTrip(result, root / "out.wav");
}

// Builds the fixture's G2P and counts the builds; throws instead while `failures` is above 0.
struct CountingG2p {
    // The counters are shared pointers, so every copy of the factory, including the one the
    // manager keeps, updates the same counts.
    std::shared_ptr<int> builds = std::make_shared<int>(0);
    std::shared_ptr<int> failures = std::make_shared<int>(0);

    LuxTtsManager::G2pFactory factory() const {
        return [builds = builds, failures = failures]() -> std::shared_ptr<const LuxTtsG2p> {
            // While failures remain, the build uses a bundle folder without the two G2P resources
            // and the failure count drops. The folder is removed once the build returns.
            if (*failures > 0) {
                --*failures;
                // A bundle without the two resources.
                const testsupport::TemporaryFolder folder;
                fs::create_directory(folder / std::string(ResourceBundle::bundleName));
                return std::make_shared<const LuxTtsG2p>(ResourceBundle::find({folder.path()}));
            }
            ++*builds;
            return std::make_shared<const LuxTtsG2p>(testsupport::LuxTtsG2pFixture::data());
        };
    }
};

// englishG2p builds the G2P lazily, even before initialize, returns the same instance afterwards,
// and keeps it across cleanup. A text synthesis before initialize fails without building it.
TEST_F(LuxTtsManagerTest, TheEnglishG2pIsBuiltOnceWithoutInitializeAndKeptAcrossCleanup) {
    const auto pass = cleanPass();
    const CountingG2p g2p;
    LuxTtsManager made(root.path(), "gpu", std::nullopt, pass.factory(), g2p.factory());
    EXPECT_EQ(luxFailure([&] { made.synthesizeText("hello", twoSeconds, "hello world"); }).first,
              Case::notInitialized);
    EXPECT_EQ(*g2p.builds, 0);

    const auto first = made.englishG2p();
    EXPECT_EQ(made.englishG2p(), first);
    EXPECT_FALSE(first->phonemize("hello").empty());
    made.initialize();
    made.synthesizeText("hello", twoSeconds, "hello world");
    made.synthesizeText("bye", twoSeconds, "hello world");
    made.cleanup();
    EXPECT_EQ(made.englishG2p(), first);
    EXPECT_EQ(*g2p.builds, 1);
    EXPECT_EQ(pass.calls().size(), 2u);
}

// The text and then the transcript are phonemized by the G2P and tokenized with the scripted
// vocabulary, giving the draw's text ids and prompt ids.
TEST_F(LuxTtsManagerTest, TheFirstTextSynthesisBuildsTheG2pAndPhonemisesTextThenTranscript) {
    const auto pass = cleanPass();
    const CountingG2p g2p;
    LuxTtsManager made(root.path(), "gpu", std::nullopt, pass.factory(), g2p.factory());
    made.initialize();
    made.synthesizeText("bye", twoSeconds, "hello world");
    EXPECT_EQ(*g2p.builds, 1);
    const auto tokenizer = LuxTtsTokenizer::fromBytes(lux::tokensText(), "tokens.txt");
    ASSERT_EQ(pass.calls().size(), 1u);
    // Only the Latin letters of the IPA are in the scripted vocabulary.
    EXPECT_EQ(pass.calls()[0].textIds, tokenizer.tokenIds(made.englishG2p()->phonemize("bye")));
    EXPECT_EQ(pass.calls()[0].promptIds, tokenizer.tokenIds(made.englishG2p()->phonemize("hello world")));
}

// With two failing builds queued, englishG2p and the first text synthesis both report the missing
// resources. Token synthesis works throughout, and the third attempt builds the G2P, so a failure
// is not remembered.
TEST_F(LuxTtsManagerTest, MissingG2pResourcesFailTheTextPathOnlyAndAreTriedAgain) {
    const auto pass = cleanPass();
    const CountingG2p g2p;
    *g2p.failures = 2;
    LuxTtsManager made(root.path(), "gpu", std::nullopt, pass.factory(), g2p.factory());
    const auto missing = std::make_pair(Case::tokenizerFailed,
                                        std::string("LuxTTS tokenizer failure: bundled G2P resources missing"));
    EXPECT_EQ(luxFailure([&] { made.englishG2p(); }), missing);
    made.initialize();
    EXPECT_EQ(luxFailure([&] { made.synthesizeText("hello", twoSeconds, "hello world"); }), missing);
    made.synthesize(letters(10), twoSeconds, letters(40));
    made.synthesizeText("hello", twoSeconds, "hello world");
    EXPECT_EQ(*g2p.builds, 1);
    EXPECT_EQ(pass.calls().size(), 2u);
}

TEST_F(LuxTtsManagerTest, EmptyTextOrTranscriptFailsWithThePassTexts) {
    const CountingG2p g2p;
    // No pass factory is given; empty text or an empty transcript is rejected with the token
    // path's sentences.
    LuxTtsManager made(root.path(), "gpu", std::nullopt, {}, g2p.factory());
    made.initialize();
    EXPECT_EQ(luxFailure([&] { made.synthesizeText("", twoSeconds, "hello world"); }),
              std::make_pair(Case::tokenizerFailed, std::string("LuxTTS tokenizer failure: text produced no tokens")));
    EXPECT_EQ(luxFailure([&] { made.synthesizeText("hello", twoSeconds, ""); }),
              std::make_pair(Case::tokenizerFailed, std::string("LuxTTS tokenizer failure: prompt produced no tokens")));
}

// Pause positions from the ellipsis and brackets become allowances only in the span holding them,
// with no extra allowance and no re-draws.
TEST_F(LuxTtsManagerTest, EllipsisAndBracketsAllowPausesInTheSpanWhereTheyStand) {
    const LC::TokenSet pauses = {28, 29, 30, 31, 32, 33, 34};
    // Every draw holds three pauses beyond its punctuation.
    const lux::ScriptedPass pass([&](const lux::PassCall& call, std::size_t) {
        return lux::passResult(pausedAudio(3 + LC::expectedPauseCount(call.textIds, pauses, boundaries)), 40);
    });
    const CountingG2p g2p;
    LuxTtsManager made(root.path(), "gpu", std::nullopt, pass.factory(), g2p.factory());
    made.initialize();
    std::string text = "Hello... (hello) well";
    for (int i = 0; i < 40; ++i) text += " hello world";
    const auto result = made.synthesizeText(text, twoSeconds, "hello world hello world hello world", 1.0f, 42, 0);
    // The first span holds all three; the others allow none of their three.
    const auto spans = static_cast<std::int64_t>(pass.calls().size());
    ASSERT_GE(spans, 2);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 3 * (spans - 1));
}

// The whole path from an empty cache: models downloaded from the hub, the real bundled G2P, and 25
// repeats of a sentence spoken against a three-second prompt, read back as 48 kHz mono WAV.
TEST_F(LuxTtsManagerHubTest, SpeaksAParagraphFromAnEmptyCache) {
    hub.serve(lux::hubRepository());
    // The G2P from the engine's bundle beside the test executable.
    LuxTtsManager made(std::nullopt, "gpu");
    made.initialize();
    const testsupport::TemporaryFolder folder;
    const fs::path prompt = luxttstest::speechFile(folder.path(), 3.0);
    const std::string transcript = "The quick brown fox jumps over the lazy dog while seven";
    std::string paragraph;
    const std::string sentence = "Hello world, the red cat and the dog wait in New York City. ";
    for (int words = 0; words < 300; words += 12) paragraph += sentence;
    const auto result = made.synthesizeText(paragraph, prompt, transcript);
    EXPECT_EQ(result.sampleRate, 48000);
    ASSERT_FALSE(result.samples.empty());
    expectWavRoundTrip(result, folder / "out.wav");
}

}  // namespace
}  // namespace tessaro
