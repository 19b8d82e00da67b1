/*
 * Tests PocketTtsSession, the object that turns queued text into a stream of audio frames. A
 * session is built either on scripted state models (prefill/generate) or on cache models
 * (conditioner, step and flow decoder) plus a shared Common, and is started before use. A test
 * then takes its single Frames stream, enqueues text, calls finish, and drains the stream until it
 * ends or throws. Expected samples are rebuilt by replaying the seeded flow noise, and model
 * inputs are checked through calls recorded under each scripted model's id. The factory tests bind
 * a PocketTtsModelStore through Context::Binding and check what the factories build for each
 * placement.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/log/SystemLog.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/SentencePieceModelWriter.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace tessaro {
namespace {

namespace pocket = testsupport::pocket_tts;
namespace steps = pocket_tts_steps;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Frame = PocketTtsSynthesizer::AudioFrame;
using Synth = PocketTtsSynthesizer;

// The sessions and the derivations share these values, so SeededRNG(seed) replays exactly the
// noise a session draws.
constexpr float temperature = 0.7F;
constexpr std::uint64_t seed = 42;

// The BOS embedding is 32 floats ramping from 0.5, and the tokenizer works on characters.
// bosBeforeVoice is one 1024-float row starting at -1. With false it stays absent, which clone
// voices reject.
std::shared_ptr<const PocketTtsConstantsBundle> constants(bool withBosBeforeVoice = true) {
    auto bundle = std::make_shared<PocketTtsConstantsBundle>(PocketTtsConstantsBundle{
        pocket::ramp(32, 0.5F), pocket::ramp(400 * 1024, 0, 1.0F / 1024), steps::characterTokenizer(), std::nullopt});
    if (withBosBeforeVoice) bundle->bosBeforeVoice = pocket::ramp(1024, -1);
    return bundle;
}

Synth::MimiState mimiState() {
    // The Mimi decoder's state: a one-element "frame" array and a 1×32 "sum" array.
    return {{{"frame", MLMultiArray::make({1}, MLMultiArrayDataType::float32)},
             {"sum", MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32)}}};
}

struct Read {
    std::vector<Frame> frames;
    std::string error;  // empty: ended normally
};

// Reads until next() returns empty. A thrown exception ends the read with its message stored, and
// frames read before it are kept.
Read readAll(PocketTtsSession::Frames frames) {
    Read read;
    try {
        while (auto frame = frames.next()) read.frames.push_back(std::move(*frame));
    } catch (const std::exception& error) {
        read.error = error.what();
    }
    return read;
}

// What the scripted Mimi decoder makes of a latent as its `frame`-th frame.
std::vector<float> audioOf(const std::vector<float>& latent, int frame) {
    // 1920 samples per frame. Sample i is latent[i % 32] plus the frame number; for example frame
    // 2, sample 33 is latent[1] + 2.
    std::vector<float> samples(1920);
    for (std::size_t index = 0; index < samples.size(); ++index) samples[index] = latent[index % 32] + static_cast<float>(frame);
    return samples;
}

// The frames a state session gives for chunks whose step logits are scripted
// call by call: per step the noise is drawn, the latent is sequence + noise,
// and the loop stops `tail` steps after the end of speech.
struct StateDerivation {
    // Seeded like the session, so the n-th noise drawn here is the session's n-th noise.
    SeededRNG rng{seed};
    // One logit per generate call. The last value repeats once the script runs out, and an empty
    // script gives -10 (never the end).
    std::vector<float> logits;
    // Counts calls across chunks, so a later chunk reads the script from where the earlier one
    // stopped.
    std::size_t call = 0;
    // Frame numbers keep rising across chunks, as the scripted decoder's do.
    int mimiFrame = 0;

    std::vector<std::vector<float>> chunk(const std::vector<float>& bos, int tail, int budget) {
        std::vector<std::vector<float>> audio;
        std::vector<float> sequence = bos;
        std::optional<int> eos;
        // For example, logits {-10, -10, 0} and tail t: step 2 marks the end, and the step at 2 +
        // t breaks before emitting. That leaves 2 + t frames, while the breaking step still uses a
        // call and a noise draw.
        for (int step = 0; step < budget; ++step) {
            const auto noise = Synth::flowNoise(temperature, rng);
            std::vector<float> latent(32);
            for (std::size_t index = 0; index < 32; ++index) latent[index] = sequence[index] + noise[index];
            const float logit = logits.empty() ? -10.0F : logits[std::min(call, logits.size() - 1)];
            ++call;
            // The first step with a logit above -4 marks the end of speech; later high logits do
            // not move it.
            if (logit > -4.0F && !eos) eos = step;
            if (eos && step >= *eos + tail) break;
            audio.push_back(audioOf(latent, mimiFrame++));
            sequence = latent;
        }
        return audio;
    }
};

// The frames expected after the end of speech: the normalizer's framesAfterEos plus 2.
int tailOf(const std::string& text) { return Synth::normalizeText(text, false, PocketTtsLanguage::english).framesAfterEos + 2; }

class PocketTtsSessionTest : public ::testing::Test {
protected:
    // Clears the capture so a callback that refers to this fixture is not called after it is
    // destroyed.
    ~PocketTtsSessionTest() override { platform::log::SystemLog::setCapture({}); }

    PocketTtsSession::Common common(std::shared_ptr<const PocketTtsConstantsBundle> bundle = constants()) {
        // The BOS embedding comes from the same 0.5 ramp the derivations start from. The last
        // value, 512, is the KV capacity quoted in the exhaustion errors.
        return {mimiState(),       std::move(bundle), mimiModel(), steps::mimiKeys(), Synth::createBosEmbedding(pocket::ramp(32, 0.5F)),
                temperature,       seed,              PocketTtsLanguage::english, 512};
    }

    std::shared_ptr<platform::ml::MLModel> mimiModel() {
        // Each test's Mimi decoder gets a fresh id, so its recorded calls do not mix with another
        // test's.
        return pocket::loadScripted(folder.path(), pocket::mimiDecoderFunction({.id = unique("mimi")}));
    }

    std::string unique(const std::string& name) { return name + "_" + std::to_string(++made); }

    // A state session on a scripted one-layer-per-buffer model of six layers.
    std::shared_ptr<PocketTtsSession> stateSession(pocket::StateScript script, PocketTtsVoiceData voice = {},
                                                   std::shared_ptr<const PocketTtsConstantsBundle> bundle = constants()) {
        // The id is kept so tests can read the calls recorded under "<id>:prefill" and
        // "<id>:generate".
        script.id = unique("state");
        stateId = script.id;
        auto [prefill, generate] = pocket::loadStateFunctions(folder.path(), script);
        auto session = std::make_shared<PocketTtsSession>(PocketTtsStateModels{prefill, generate}, std::move(voice),
                                                          common(std::move(bundle)));
        // Returned already started, so tests only take frames and feed text.
        session->start();
        return session;
    }

    // A cache session of two joined layers with the voice cache at `voicePosition`.
    std::shared_ptr<PocketTtsSession> cacheSession(std::vector<float> logits, int voicePosition = 0,
                                                   int flowFailAt = 0) {
        flowId = unique("flow");
        PocketTtsSession::CacheModels models;
        // An empty two-layer KV snapshot stands in for the voice. Setting every layer's position
        // counter puts the voice at voicePosition.
        models.voiceKVSnapshot = Synth::emptyKVCacheState(2, false);
        for (auto& counter : models.voiceKVSnapshot.positions) counter->setValue(0, voicePosition);
        condId = unique("cond");
        models.condModel = pocket::loadScripted(folder.path(), pocket::conditionerFunction({.id = condId}));
        // The conditioner serves as its own prefill model here.
        models.condPrefillModel = models.condModel;
        // flowFailAt becomes the step function's failAtCall.
        models.stepModel = pocket::loadScripted(
            folder.path(), pocket::flowLmStepFunction({.id = unique("step"), .failAtCall = flowFailAt, .logits = logits}));
        models.flowModel = pocket::loadScripted(folder.path(), pocket::flowDecoderFunction({.id = flowId}));
        models.condLayerKeys = steps::layerKeys(2, false, false);
        models.flowlmLayerKeys = steps::layerKeys(2, false, true);
        auto session = std::make_shared<PocketTtsSession>(std::move(models), common());
        session->start();
        return session;
    }

    std::vector<std::string> captureLog() {
        // Sessions log from their own loop, so entries are appended under the mutex and only the
        // PocketTtsSession category is kept.
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            std::lock_guard lock(logMutex);
            if (entry.category == "PocketTtsSession") logged.push_back(entry.message);
        });
        return {};
    }
    std::vector<std::string> logLines() {
        // Returns a copy taken under the lock, since the loop may still be logging.
        std::lock_guard lock(logMutex);
        return logged;
    }

    testsupport::TemporaryFolder folder;
    std::string stateId;
    std::string condId;
    std::string flowId;
    static inline int made = 0;  // recorded calls outlive a test
    std::mutex logMutex;
    std::vector<std::string> logged;
};

TEST_F(PocketTtsSessionTest, StateSessionSpeaksUtterancesInOrderWithTheScriptedSamples) {
    // The first utterance ends at call 2. The whitespace-only text adds no utterance, and "Good
    // day." continues the same call count.
    const std::vector<float> logits{-10, -10, 0, -10, -10, -10, -10, -10, 0};
    auto session = stateSession({.logits = logits});
    auto frames = session->frames();
    session->enqueue("Hello there.");
    session->enqueue(" \n\t ");
    session->enqueue("Good day.");
    session->finish();
    const auto read = readAll(std::move(frames));
    EXPECT_EQ(read.error, "");

    // Replays both utterances with one rng and one call counter, in the order the session speaks
    // them.
    StateDerivation derivation{.logits = logits};
    // Each utterance starts from the BOS embedding again rather than from the last latent.
    const auto first = derivation.chunk(pocket::ramp(32, 0.5F), tailOf("Hello there."), 1000);
    const auto second = derivation.chunk(pocket::ramp(32, 0.5F), tailOf("Good day."), 1000);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(2 + tailOf("Hello there.")));
    ASSERT_EQ(read.frames.size(), first.size() + second.size());
    for (std::size_t index = 0; index < read.frames.size(); ++index) {
        const bool inFirst = index < first.size();
        const auto& frame = read.frames[index];
        // The blank text got no index, so "Good day." is utterance 1.
        EXPECT_EQ(frame.utteranceIndex, inFirst ? 0 : 1);
        EXPECT_EQ(frame.chunkIndex, 0);
        EXPECT_EQ(frame.chunkCount, 1);
        EXPECT_EQ(frame.frameIndex, static_cast<int>(inFirst ? index : index - first.size()));
        EXPECT_EQ(frame.samples, inFirst ? first[index] : second[index - first.size()]) << index;
    }
}

TEST_F(PocketTtsSessionTest, StateSessionRestoresTheVoiceAndPrefillsEveryChunkAfterIt) {
    captureLog();
    // Two 1024-float voice rows. With the bos_before_voice row in front, the voice ends at
    // position 3.
    PocketTtsVoiceData voice{pocket::ramp(2 * 1024, 3), 2, std::nullopt};
    auto session = stateSession({.logits = {0}}, voice);
    EXPECT_EQ(session->voiceCachePosition(), 3);
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->enqueue("Yo.");
    session->finish();
    EXPECT_EQ(readAll(std::move(frames)).error, "");
    const auto prefills = pocket::recordedCalls(stateId + ":prefill");
    ASSERT_EQ(prefills.size(), 3U);
    // The first prefill is the voice's three rows in one call.
    EXPECT_EQ(prefills[0].at("valid_len").values, std::vector<float>{3});
    // Each chunk is prefilled from the restored voice state at position 3, not from where the
    // previous utterance ended.
    EXPECT_EQ(prefills[1].at("position").values, std::vector<float>{3});
    EXPECT_EQ(prefills[2].at("position").values, std::vector<float>{3});
    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Session state voice snapshot ready at position 3"), 1);
    const auto ready = std::find(lines.begin(), lines.end(), "Session state voice snapshot ready at position 3");
    const auto prefilled = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("State KV prefilled to position ");
    });
    // The snapshot must be ready before any chunk's text is prefilled.
    EXPECT_LT(ready, prefilled);
}

TEST_F(PocketTtsSessionTest, TheLogCarriesLengthsInPlaceOfTheWords) {
    captureLog();
    auto session = stateSession({.logits = {0}});
    auto frames = session->frames();
    session->enqueue("  Confidential words here.  ");
    session->finish();
    readAll(std::move(frames));
    const auto lines = logLines();
    // The enqueued text, trimmed to "Confidential words here.", is logged as its 24-character
    // length only.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Session enqueued '<24 characters>', 1 chunk(s)"), lines.end());
    for (const auto& line : lines) {
        for (const char* word : {"Confidential", "words", "here"}) EXPECT_EQ(line.find(word), std::string::npos) << line;
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Session chunk 0 (state): '<") && line.ends_with(" characters>'");
    }));
}

TEST_F(PocketTtsSessionTest, CloneVoicesNeedAWholeBosBeforeVoiceRow) {
    // A one-row clone voice, which needs exactly one 1024-float bos_before_voice row in front of
    // it.
    PocketTtsVoiceData voice{pocket::ramp(1024), 1, std::nullopt};
    auto missing = stateSession({}, voice, constants(false));
    auto shortRow = std::make_shared<PocketTtsConstantsBundle>(*constants());
    // Leaves 1023 floats, one short of a row.
    shortRow->bosBeforeVoice->pop_back();
    auto wrong = stateSession({}, voice, shortRow);
    for (auto* session : {&missing, &wrong}) {
        auto frames = (*session)->frames();
        (*session)->enqueue("Hi.");
        (*session)->enqueue("Never spoken.");
        (*session)->finish();
        const auto read = readAll(std::move(frames));
        // Both sessions fail before a frame, and the second text is never spoken.
        EXPECT_TRUE(read.frames.empty());
        EXPECT_EQ(read.error, session == &missing
                                  ? "Processing failed: PocketTTS cloned-voice prefill requires bos_before_voice "
                                    "constant. Re-download the language pack."
                                  : "Processing failed: bos_before_voice has 1023 floats, expected 1024");
    }
}

TEST_F(PocketTtsSessionTest, AModelFaultEndsTheFramesWithItsErrorAndLaterTextIsNotSpoken) {
    // The generate function lacks its is_eos output, so the first step fails.
    auto session = stateSession({.omitOutput = "is_eos"});
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->enqueue("Never spoken.");
    session->finish();
    const auto read = readAll(std::move(frames));
    EXPECT_TRUE(read.frames.empty());
    EXPECT_EQ(read.error, "PocketTtsStateEngine.StateError");
    // Generation stops at the first failing call.
    EXPECT_EQ(pocket::recordedCalls(stateId + ":generate").size(), 1U);
    // Calls after the stream has ended with an error must still return normally.
    session->enqueue("after the end");
    session->finish();
    session->cancel();
}

TEST_F(PocketTtsSessionTest, CacheSessionDecodesEachStepsLatentWithTheSessionsNoise) {
    // The end comes at step 3, giving 3 + tail frames.
    auto session = cacheSession({-10, -10, -10, 0});
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->finish();
    const auto read = readAll(std::move(frames));
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.frames.size(), static_cast<std::size_t>(3 + tailOf("Hi.")));
    const auto decoded = pocket::recordedCalls(flowId);
    ASSERT_EQ(decoded.size(), read.frames.size());
    SeededRNG rng(seed);
    for (std::size_t index = 0; index < decoded.size(); ++index) {
        const auto noise = Synth::flowNoise(temperature, rng);
        const auto& transformer = decoded[index].at("transformer_out").values;
        // Each flow decode is seeded with the noise from the replayed rng, one draw per step.
        EXPECT_EQ(decoded[index].at("latent_init").values, std::vector<float>(noise.begin(), noise.end()));
        std::vector<float> latent(32);
        // The latent is the step's transformer output plus that noise, and the decoder's samples
        // follow from it.
        for (std::size_t value = 0; value < 32; ++value) latent[value] = transformer[value] + noise[value];
        EXPECT_EQ(read.frames[index].samples, audioOf(latent, static_cast<int>(index)));
        EXPECT_EQ(read.frames[index].frameIndex, static_cast<int>(index));
    }
}

// Compares byte count first so memcmp never reads past the shorter buffer.
bool sameBytes(const MLMultiArray& left, const MLMultiArray& right) {
    return left.byteCount() == right.byteCount() &&
           std::memcmp(left.dataPointer(), right.dataPointer(), left.byteCount()) == 0;
}

TEST_F(PocketTtsSessionTest, EveryChunkStartsFromTheVoicesOwnCacheAndLeavesItAsItWas) {
    // The voice sits at position 7, so each chunk's first conditioner call starts there.
    auto session = cacheSession({-10, 0}, 7);
    const auto& voice = session->cacheModels()->voiceKVSnapshot;
    const auto before = Synth::cloneKVCacheState(voice);
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->enqueue("Hi there.");
    session->finish();
    const auto read = readAll(std::move(frames));
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.frames.back().utteranceIndex, 1);
    int chunkStarts = 0;
    for (const auto& call : pocket::recordedCalls(condId)) {
        // Only the chunk-start calls are at position 7; later calls have moved past it.
        if (call.at("position0").values != std::vector<float>{7}) continue;
        ++chunkStarts;
        // The voice's own arrays are given to the conditioner, not copies.
        EXPECT_EQ(call.at("cache0").array, voice.caches[0].get());
        EXPECT_EQ(call.at("cache1").array, voice.caches[1].get());
    }
    EXPECT_EQ(chunkStarts, 2);
    for (std::size_t layer = 0; layer < 2; ++layer) {
        // The comparison with the earlier clone shows that no chunk wrote into the voice's caches
        // or moved its counters.
        EXPECT_TRUE(sameBytes(*voice.caches[layer], *before.caches[layer])) << layer;
        EXPECT_EQ(voice.positions[layer]->value(0), 7);
    }
    EXPECT_EQ(Synth::kvCachePosition(voice), 7);
}

int hiTokens() {
    // The number of tokens "Hi." takes after normalizing, so a test can place the voice to end its
    // conditioning at a chosen position.
    return static_cast<int>(steps::characterTokenizer()
                                .encode(Synth::normalizeText("Hi.", false, PocketTtsLanguage::english).text)
                                .size());
}

TEST_F(PocketTtsSessionTest, ACacheThatRunsOutEndsTheFramesWithTheExhaustionError) {
    const int position = 509;
    // Conditioning ends at 509, and a logit of -10 never ends speech. Three frames fill positions
    // up to 512, and then the cache is exhausted.
    auto session = cacheSession({-10}, position - hiTokens());
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->finish();
    const auto read = readAll(std::move(frames));
    EXPECT_EQ(read.frames.size(), 3U);
    EXPECT_EQ(read.error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the "
                          "text: conditioning ended at position 509, capacity 512");
}

TEST_F(PocketTtsSessionTest, NoRoomLeftGivesTheExhaustionErrorWithoutAFrame) {
    // Conditioning alone reaches the capacity of 512, so not one step can run.
    auto session = cacheSession({0}, 512 - hiTokens());
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->finish();
    const auto read = readAll(std::move(frames));
    EXPECT_TRUE(read.frames.empty());
    EXPECT_EQ(read.error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the "
                          "text: conditioning ended at position 512, capacity 512");
}

TEST_F(PocketTtsSessionTest, CancelReturnsOnceTheLoopHasStoppedAndTheFramesEndWithoutError) {
    auto session = stateSession({});
    auto frames = session->frames();
    session->enqueue("This sentence goes on for quite a number of words before it stops.");
    // At least one step has run before cancelling.
    ASSERT_TRUE(frames.next().has_value());
    session->cancel();
    const auto calls = pocket::recordedCalls(stateId + ":generate").size();
    const auto read = readAll(std::move(frames));
    EXPECT_EQ(read.error, "");
    // Once cancel returns, no further generate calls happen.
    EXPECT_EQ(pocket::recordedCalls(stateId + ":generate").size(), calls);
    // One frame was already taken, so at most calls - 1 frames remain.
    EXPECT_LE(read.frames.size() + 1, calls);
}

TEST_F(PocketTtsSessionTest, ReleasingTheFramesCancelsGeneration) {
    auto session = stateSession({});
    {
        // The frames are destroyed at the end of this block, before the text is spoken to the end.
        auto frames = session->frames();
        session->enqueue("This sentence goes on for quite a number of words before it stops.");
        ASSERT_TRUE(frames.next().has_value());
    }
    const auto calls = pocket::recordedCalls(stateId + ":generate").size();
    session->enqueue("More text.");
    // With the reader gone, the later text causes no generate calls.
    EXPECT_EQ(pocket::recordedCalls(stateId + ":generate").size(), calls);
}

TEST_F(PocketTtsSessionTest, ReleasingTheLastHandleStillSpeaksTheQueuedText) {
    // A logit of 0 ends speech at step 0, so each utterance gives exactly its tail of frames.
    auto session = stateSession({.logits = {0}});
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->enqueue("Yo.");
    // Drops the test's handle; the frames still get both queued utterances.
    session.reset();
    const auto read = readAll(std::move(frames));
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.frames.size(), static_cast<std::size_t>(tailOf("Hi.") + tailOf("Yo.")));
    EXPECT_EQ(read.frames.back().utteranceIndex, 1);
}

TEST_F(PocketTtsSessionTest, ASecondStartIsRefusedAndFramesAreTakenOnce) {
    auto session = stateSession({});
    EXPECT_THROW(session->start(), std::logic_error);
    auto frames = session->frames();
    EXPECT_THROW(session->frames(), std::logic_error);
    // Ends the session that holds the one Frames stream.
    session->finish();
}

TEST_F(PocketTtsSessionTest, FourSessionsFedFromOtherThreadsGiveWhatEachGivesAlone) {
    const std::vector<std::string> texts{"One two.", "Three four five.", "Six.", "Seven eight nine ten."};
    // Each session gets a feeding thread and a reading thread. Clearing the jthreads joins them
    // all before the reads are returned.
    const auto run = [&](std::vector<std::shared_ptr<PocketTtsSession>> sessions) {
        std::vector<Read> reads(sessions.size());
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < sessions.size(); ++index) {
            // Held by shared_ptr so the reading thread's lambda can move the stream out.
            auto frames = std::make_shared<PocketTtsSession::Frames>(sessions[index]->frames());
            threads.emplace_back([&, index, session = sessions[index]] {
                // Session index n gets n '!' appended to each text.
                for (const auto& text : texts) session->enqueue(text + std::string(index, '!'));
                session->finish();
            });
            threads.emplace_back([&reads, index, frames] { reads[index] = readAll(std::move(*frames)); });
        }
        threads.clear();
        return reads;
    };
    std::vector<std::shared_ptr<PocketTtsSession>> together;
    for (int index = 0; index < 4; ++index) together.push_back(stateSession({.layers = 6, .logits = {-10, -10, 0}}));
    const auto concurrent = run(together);
    for (std::size_t index = 0; index < 4; ++index) {
        // Alone, each run is index 0 and gets no '!'. Equality therefore needs the frames to match
        // despite the appended marks.
        const auto alone = run({stateSession({.layers = 6, .logits = {-10, -10, 0}})});
        EXPECT_EQ(concurrent[index].error, "");
        EXPECT_EQ(concurrent[index].frames, alone[0].frames) << index;
    }
}

TEST_F(PocketTtsSessionTest, TheVoicesCacheUseShrinksTheChunkLimit) {
    // The limit is 512 - position - 1; for example 512 - 126 - 1 = 385, and at 509 just 2 tokens
    // remain.
    for (const auto& [position, limit] : {std::pair{0, 511}, {126, 385}, {200, 311}, {509, 2}}) {
        EXPECT_EQ(cacheSession({0}, position)->maxTokensPerChunk(), limit) << position;
    }
    // At 511 no token fits, and the session cannot be made.
    EXPECT_THROW(cacheSession({0}, 511), PocketTTSError);
    // 125 voice rows plus the bos_before_voice row put a clone at 126, the same limit as a cache
    // voice at 126.
    PocketTtsVoiceData cloned{pocket::ramp(125 * 1024), 125, std::nullopt};
    EXPECT_EQ(stateSession({}, cloned)->maxTokensPerChunk(), 385);
}

TEST_F(PocketTtsSessionTest, ChunksOfOneUtteranceCountFromZeroAndRestartTheirFrames) {
    auto session = stateSession({.logits = {0}});
    auto frames = session->frames();
    // Long enough to be split into several chunks of one utterance.
    session->enqueue("The first sentence is rather long indeed. The second one is just as long as that. "
                     "A third sentence follows them both here.");
    session->finish();
    const auto read = readAll(std::move(frames));
    ASSERT_EQ(read.error, "");
    ASSERT_FALSE(read.frames.empty());
    const int chunks = read.frames.front().chunkCount;
    ASSERT_GT(chunks, 1);
    int expectedChunk = 0;
    int expectedFrame = 0;
    for (const auto& frame : read.frames) {
        // A new chunk must be the next index and restarts frameIndex at 0.
        if (frame.chunkIndex != expectedChunk) {
            EXPECT_EQ(frame.chunkIndex, expectedChunk + 1);
            expectedChunk = frame.chunkIndex;
            expectedFrame = 0;
        }
        EXPECT_EQ(frame.frameIndex, expectedFrame++);
        EXPECT_EQ(frame.chunkCount, chunks);
        EXPECT_EQ(frame.utteranceIndex, 0);
    }
    EXPECT_EQ(expectedChunk, chunks - 1);
}

TEST(PocketTtsSessionFactoryTest, FactoriesNeedAStoreContextAndSayWhatTheStoreLacks) {
    PocketTtsVoiceData voice;
    // With no store bound through Context::Binding, both factories fail.
    EXPECT_EQ(steps::failureText([&] { Synth::makeSession(voice, 0.7F, 1, PocketTtsLanguage::english); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    EXPECT_EQ(steps::failureText([&] { Synth::makeStateSession(voice, 0.7F, 1, PocketTtsLanguage::english, 512); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
        // A store that was never loaded fails for both placements with its missing-constants
        // message.
        Synth::Context::Binding binding(std::make_shared<PocketTtsModelStore>(
            PocketTtsLanguage::english, std::filesystem::path("/nonexistent"), PocketTtsPrecision::int8, placement,
            PocketTtsComputeUnits{}));
        EXPECT_EQ(steps::failureText([&] { Synth::makeSession(voice, 0.7F, 1, PocketTtsLanguage::english); }),
                  "Model PocketTTS constants not loaded not found");
    }
    // A process-wide flag: with it off, the aneState placement is refused. It is switched back on
    // at the end.
    PocketTtsModelStore::setHostSupportsStatefulModels(false);
    Synth::Context::Binding binding(std::make_shared<PocketTtsModelStore>(
        PocketTtsLanguage::english, std::filesystem::path("/nonexistent"), PocketTtsPrecision::int8,
        PocketTtsModelPlacement::aneState, PocketTtsComputeUnits{}));
    EXPECT_EQ(steps::failureText([&] { Synth::makeSession(voice, 0.7F, 1, PocketTtsLanguage::english); }),
              "Processing failed: PocketTTS `.aneState` placement requires stateful multifunction models.");
    PocketTtsModelStore::setHostSupportsStatefulModels(true);
}

// A cached english pack of described models: enough to build sessions, not to speak.
std::shared_ptr<PocketTtsModelStore> loadedStore(const testsupport::TemporaryFolder& root, PocketTtsModelPlacement placement) {
    // Writes described bundles for a six-layer pack, a state bundle, a three-piece SentencePiece
    // model and constants, then loads them for the chosen placement.
    const auto pack = std::filesystem::path("Models/pocket-tts/v2.1/english");
    for (const auto& [file, function] : pocket::packModels(6)) platform::ml::writeScriptedBundle(root / pack / file, function);
    pocket::writeStateBundle(root / pack / "pocket_state.mlmodelc");
    testsupport::SentencePieceModelWriter writer;
    writer.piece("<unk>", 0).piece("\u2581", -1).piece("a", -2);
    pocket::writeConstants(root, pack, writer.bytes());
    auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, root.path(), PocketTtsPrecision::int8,
                                                       placement, PocketTtsComputeUnits{});
    store->loadIfNeeded();
    return store;
}

TEST(PocketTtsSessionFactoryTest, LoadedStoresYieldStartedSessionsOnEveryPlacement) {
    testsupport::TemporaryFolder root;
    PocketTtsVoiceData silent;
    for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
        // Both placements reuse one root, and the second pass rewrites the same pack.
        Synth::Context::Binding binding(loadedStore(root, placement));
        auto session = Synth::makeSession(silent, 0.7F, 9, PocketTtsLanguage::english);
        // A silent voice uses no cache, so the limit is 512 - 0 - 1.
        EXPECT_EQ(session->maxTokensPerChunk(), 511);
        // Only the GPU placement builds cache models.
        EXPECT_EQ(session->cacheModels() != nullptr, placement == PocketTtsModelPlacement::gpu);
        // The factory has already started the session.
        EXPECT_THROW(session->start(), std::logic_error);
        auto frames = session->frames();
        session->finish();
        EXPECT_EQ(readAll(std::move(frames)).error, "");
        if (placement == PocketTtsModelPlacement::gpu) {
            EXPECT_EQ(steps::failureText([&] {
                          // A GPU store never loaded the state models, so a state session cannot
                          // be made from it.
                          Synth::makeStateSession(silent, 0.7F, 9, PocketTtsLanguage::english, 512);
                      }),
                      "Model PocketTTS state models not loaded not found");
        }
    }
}

// A cached pack of computing models, loaded for `placement`; its models' calls
// are recorded under `prefix` ("_cond", "_step", "_flow") and "pocket_state".
struct ComputingStore {
    explicit ComputingStore(PocketTtsModelPlacement placement, std::vector<float> logits = {0},
                            bool conditionerTakesOneRow = false) {
        // The counter is static so that each ComputingStore gets a new prefix.
        static int made = 0;  // recorded calls outlive a test
        prefix = "session_pack" + std::to_string(++made);
        const bool state = placement == PocketTtsModelPlacement::aneState;
        pocket::writeComputingPack(root, {.prefix = prefix,
                                          .logits = std::move(logits),
                                          .withState = state,
                                          .conditionerTakesOneRow = conditionerTakesOneRow});
        // The state models record under fixed names, so earlier calls are cleared here instead of
        // being told apart by prefix.
        pocket::clearRecordedCalls("pocket_state:prefill");
        pocket::clearRecordedCalls("pocket_state:generate");
        store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, root.path(), PocketTtsPrecision::int8,
                                                      placement, PocketTtsComputeUnits{});
        // Loaded before the store is bound.
        store->loadIfNeeded();
    }

    testsupport::TemporaryFolder root;
    std::string prefix;
    std::shared_ptr<PocketTtsModelStore> store;
};

// The first frame's samples of "Hi." spoken to the end; none after an error.
std::vector<float> firstFrameOfHi(PocketTtsSession& session) {
    auto frames = session.frames();
    session.enqueue("Hi.");
    session.finish();
    const auto read = readAll(std::move(frames));
    EXPECT_EQ(read.error, "");
    // An empty result, and a failed expectation, stand for a run that ended with an error.
    return read.frames.empty() ? std::vector<float>{} : read.frames.front().samples;
}

// 125 rows of 1024 floats with step 1/1024, so each row's first value is 1 above the previous one.
// Row r starts at 100/1024 + r, and the last row, 124, starts at 100/1024 + 124.
PocketTtsVoiceData clonedVoice() { return {pocket::ramp(125 * 1024, 100.0F / 1024, 1.0F / 1024), 125, std::nullopt}; }

TEST(PocketTtsSessionFactoryTest, ACloneVoiceIsPrefilledOnceInOneBatchBeforeTheText) {
    ComputingStore pack(PocketTtsModelPlacement::gpu);
    Synth::Context::Binding binding(pack.store);
    auto session = Synth::makeSession(clonedVoice(), temperature, seed, PocketTtsLanguage::english);
    const auto voiceCalls = pocket::recordedCalls(pack.prefix + "_cond");
    ASSERT_EQ(voiceCalls.size(), 1U);
    // The bos_before_voice row and the 125 voice rows go in one call: valid_len 126.
    EXPECT_EQ(voiceCalls[0].at("valid_len").values, std::vector<float>{126});
    const auto& snapshot = session->cacheModels()->voiceKVSnapshot;
    EXPECT_EQ(Synth::kvCachePosition(snapshot), 126);
    EXPECT_EQ(snapshot.caches[0]->value(0), -1.0);                        // the BOS-before-voice row first
    EXPECT_EQ(snapshot.caches[0]->value(1 * 1024), 100.0F / 1024);        // then the voice's rows
    EXPECT_EQ(snapshot.caches[5]->value(125 * 1024), 100.0F / 1024 + 124); // its last row, in every layer
    // 512 - 126 - 1.
    EXPECT_EQ(session->maxTokensPerChunk(), 385);

    auto frames = session->frames();
    session->enqueue("Hi.");
    session->enqueue("Yo.");
    session->finish();
    EXPECT_EQ(readAll(std::move(frames)).error, "");
    const auto calls = pocket::recordedCalls(pack.prefix + "_cond");
    ASSERT_EQ(calls.size(), 3U);  // the voice once, then each utterance's text after it
    // Each utterance is conditioned from the voice's position 126, not after the previous
    // utterance.
    EXPECT_EQ(calls[1].at("position0").values, std::vector<float>{126});
    EXPECT_EQ(calls[2].at("position0").values, std::vector<float>{126});
}

TEST(PocketTtsSessionFactoryTest, AConditionerTakingOneRowPrefillsRowByRowAndSpeaksAsTheBatchedOne) {
    ComputingStore batched(PocketTtsModelPlacement::gpu);
    ComputingStore oneRow(PocketTtsModelPlacement::gpu, {0}, true);
    // Only the store whose conditioner takes batches has a separate cond_prefill model.
    EXPECT_TRUE(batched.store->hasCondPrefill());
    EXPECT_FALSE(oneRow.store->hasCondPrefill());
    EXPECT_EQ(steps::failureText([&] { oneRow.store->condPrefill(); }),
              "Model PocketTTS cond_prefill model not loaded not found");
    std::vector<std::vector<float>> samples;
    std::vector<Synth::KVCacheState> voices;
    for (const auto* pack : {&batched, &oneRow}) {
        Synth::Context::Binding binding(pack->store);
        auto session = Synth::makeSession(clonedVoice(), temperature, seed, PocketTtsLanguage::english);
        voices.push_back(Synth::cloneKVCacheState(session->cacheModels()->voiceKVSnapshot));
        samples.push_back(firstFrameOfHi(*session));
        // Batched prefill is used only where the store has it; otherwise the conditioner serves
        // for both.
        EXPECT_EQ(session->useCondPrefill(), pack == &batched);
        if (pack == &oneRow) {
            EXPECT_EQ(session->cacheModels()->condPrefillModel, session->cacheModels()->condModel);
        }
    }
    const auto calls = pocket::recordedCalls(oneRow.prefix + "_cond");
    ASSERT_GT(calls.size(), 126U);  // the start row and 125 voice rows, then the text's rows
    for (std::size_t call = 0; call < calls.size(); ++call) {
        EXPECT_EQ(calls[call].at("conditioning").shape, (platform::ml::MLShape{1, 1, 1024})) << call;
        EXPECT_FALSE(calls[call].contains("valid_len")) << call;
        // Each row goes in its own one-row call, at a position equal to its call index.
        EXPECT_EQ(calls[call].at("position0").values, std::vector<float>{static_cast<float>(call)}) << call;
    }
    EXPECT_EQ(calls[0].at("conditioning").values.front(), -1.0F);  // the BOS-before-voice row first
    // Call 125 is the voice's last row: call 0 is the bos_before_voice row, and calls 1–125 are
    // voice rows 0–124.
    EXPECT_EQ(calls[125].at("conditioning").values.front(), 100.0F / 1024 + 124);
    for (const auto& voice : voices) EXPECT_EQ(Synth::kvCachePosition(voice), 126);
    for (std::size_t layer = 0; layer < voices[0].caches.size(); ++layer) {
        const auto& a = *voices[0].caches[layer];
        const auto& b = *voices[1].caches[layer];
        // Row-by-row and batched prefill must leave identical bytes in every layer.
        EXPECT_EQ(std::memcmp(a.dataPointer(), b.dataPointer(), a.byteCount()), 0) << layer;
    }
    ASSERT_FALSE(samples[0].empty());
    EXPECT_EQ(samples[0], samples[1]);
}

TEST(PocketTtsSessionFactoryTest, AShippedVoiceStartsFromItsSnapshotWithoutConditioning) {
    ComputingStore pack(PocketTtsModelPlacement::gpu);
    Synth::Context::Binding binding(pack.store);
    // A shipped voice already holds its KV snapshot, so the conditioner is never called.
    auto session = Synth::makeSession(pack.store->voiceData("alba"), temperature, seed, PocketTtsLanguage::english);
    EXPECT_TRUE(pocket::recordedCalls(pack.prefix + "_cond").empty());
    EXPECT_EQ(Synth::kvCachePosition(session->cacheModels()->voiceKVSnapshot), 4);
    // The shipped snapshot ends at 4, so 512 - 4 - 1 = 507.
    EXPECT_EQ(session->maxTokensPerChunk(), 507);
    session->finish();
}

TEST(PocketTtsSessionFactoryTest, OneSeedGivesTheSameFirstNoiseOnBothPlacements) {
    for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
        ComputingStore pack(placement);
        Synth::Context::Binding binding(pack.store);
        std::vector<std::vector<float>> firsts;
        for (int run = 0; run < 2; ++run) {
            // Two sessions with one seed must speak the same first frame.
            firsts.push_back(firstFrameOfHi(*Synth::makeSession({}, temperature, seed, PocketTtsLanguage::english)));
        }
        ASSERT_FALSE(firsts[0].empty());
        EXPECT_EQ(firsts[0], firsts[1]);
        SeededRNG rng(seed);
        const auto noise = Synth::flowNoise(temperature, rng);
        if (placement == PocketTtsModelPlacement::gpu) {
            const auto decoded = pocket::recordedCalls(pack.prefix + "_flow");
            ASSERT_FALSE(decoded.empty());
            // On GPU the first noise seeds the flow decoder. On aneState it goes into the first
            // generate call.
            EXPECT_EQ(decoded[0].at("latent_init").values, std::vector<float>(noise.begin(), noise.end()));
        } else {
            const auto generated = pocket::recordedCalls("pocket_state:generate");
            ASSERT_FALSE(generated.empty());
            EXPECT_EQ(generated[0].at("latent_init").values, std::vector<float>(noise.begin(), noise.end()));
        }
    }
}

TEST(PocketTtsSessionFactoryTest, TheStatePlacementPrefillsACloneVoiceAsOneSnapshot) {
    ComputingStore pack(PocketTtsModelPlacement::aneState);
    Synth::Context::Binding binding(pack.store);
    auto session = Synth::makeSession(clonedVoice(), temperature, seed, PocketTtsLanguage::english);
    // The state placement keeps the voice as a state snapshot instead of cache models.
    EXPECT_EQ(session->cacheModels(), nullptr);
    EXPECT_EQ(session->voiceCachePosition(), 126);
    EXPECT_EQ(session->maxTokensPerChunk(), 385);
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->enqueue("Yo.");
    session->finish();
    EXPECT_EQ(readAll(std::move(frames)).error, "");
    const auto prefills = pocket::recordedCalls("pocket_state:prefill");
    ASSERT_EQ(prefills.size(), 3U);  // the voice once, then each utterance from its restored snapshot
    // The voice is prefilled once in one call: 125 rows plus the bos_before_voice row.
    EXPECT_EQ(prefills[0].at("valid_len").values, std::vector<float>{126});
    EXPECT_EQ(prefills[1].at("position").values, std::vector<float>{126});
    EXPECT_EQ(prefills[2].at("position").values, std::vector<float>{126});
}

}  // namespace
}  // namespace tessaro
