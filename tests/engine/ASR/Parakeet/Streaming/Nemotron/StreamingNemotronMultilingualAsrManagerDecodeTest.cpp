/*
 * Drives the manager end to end over scripted model folders whose decode models emit the tokens a
 * FrameScript names for each frame. It checks custom-vocabulary biasing and speculative window
 * decoding. Each test writes a folder with chosen assets, loads it into BiasRecogniser and feeds
 * silent chunks. It then inspects the transcript, the standard-error trace, logged messages,
 * counters and the per-role call counts kept in a log named after the test and folder. The
 * speculation tests decode the same script twice, with and without speculation, and require
 * identical results.
 */
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineSupport.hpp"

#include "platform/foundation/Environment.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/CapturedLog.hpp"

#include <filesystem>
#include <limits>
#include <mutex>
#include <random>

using nemotrontest::chunkSamples;
using platform::foundation::ScopedEnvironment;
using tessaro::CustomVocabularyTerm;
using tessaro::StreamingNemotronMultilingualAsrManager;
using testsupport::MultilingualModelOptions;
using testsupport::weakToken;

namespace {

// Offsetting the blank id by weakToken marks a frame whose blank wins only narrowly. Without a
// bias it decodes as an ordinary blank.
constexpr std::int64_t weakBlank = weakToken + testsupport::multilingualBlank;

// '▁new' then '▁york' spell the 'New York' term. '▁ne', '▁yo' and 'rk' are other pieces
// randomScript can emit, and 40 to 42 are the language tags it draws.
const std::map<std::int64_t, std::string>& biasVocabulary() {
    static const std::map<std::int64_t, std::string> pieces{
        {5, "▁guten"}, {20, "▁york"}, {21, "▁new"}, {22, "▁ne"}, {23, "▁yo"}, {24, "rk"},
        {40, "<de>"},  {41, "<fr>"},  {42, "<en>"}, {43, "<blank>"}};
    return pieces;
}

// What reaches standard error, write by write.
class StandardErrorWrites {
public:
    // The destructor clears the capture, so later writes do not call into a destroyed object.
    StandardErrorWrites() {
        platform::log::StandardError::setCapture([this](std::string_view text) {
            // The lock keeps appends from the capture callback and copies made in writes() from
            // racing if they run on different threads.
            std::lock_guard lock(mutex_);
            writes_.emplace_back(text);
        });
    }
    ~StandardErrorWrites() { platform::log::StandardError::setCapture({}); }
    // Returns a copy taken under the lock.
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// Exposes the recogniser's protected state: whether a bias object exists, the tail of its current
// match, and the first elements of the decoder's h and c states. The speculation test compares
// those states across its two runs.
class BiasRecogniser : public nemotrontest::OpenRecogniser {
public:
    bool biased() const { return vocabularyBias_ != nullptr; }
    std::u32string biasTail() const { return vocabularyBias_ ? vocabularyBias_->tail() : std::u32string(); }
    std::pair<double, double> decoderState() const { return {hState_->value(0), cState_->value(0)}; }
};

// A seeded script over frames 1 to `frames` - 1: blank runs, single and
// several tokens, ten-token frames, language tags and (with a bias) weak
// blanks a bias flips; windows' last frames and the chunks' last frames hit.
testsupport::FrameScript randomScript(unsigned seed, std::int64_t frames, bool weak) {
    // Seeding makes a seed's script identical for the loop run and the speculative run that share
    // it. Every random() call, including those inside piece, advances the same sequence.
    std::mt19937 random(seed);
    const std::vector<std::int64_t> pieces{5, 20, 21, 22, 23, 24};
    testsupport::FrameScript script;
    const auto piece = [&] { return pieces[random() % pieces.size()]; };
    for (std::int64_t frame = 1; frame < frames; ++frame) {
        // The roll picks the frame's content. Below 50 the frame is blank unless forced below,
        // 50-64 gives one piece, 65-74 three, 75-79 twelve copies of one piece, and 80-87 a tag
        // from 40-42 then a piece. From 88 the frame gets a weak blank when weak is set, and is
        // otherwise blank.
        const unsigned roll = random() % 100;
        std::vector<std::int64_t> tokens;
        // Frames at 13 mod 14, 7 mod 8 or 3 mod 4 end a 14-frame chunk or an 8- or 4-frame window.
        // On a roll below 50 they still get one piece, so emissions land on those boundaries.
        if (frame % 14 == 13 || frame % 8 == 7 || frame % 4 == 3) roll < 50 ? tokens.push_back(piece()) : void();
        if (roll < 50) {
        } else if (roll < 65) {
            tokens = {piece()};
        } else if (roll < 75) {
            tokens = {piece(), piece(), piece()};
        } else if (roll < 80) {
            tokens = std::vector<std::int64_t>(12, piece());
        } else if (roll < 88) {
            tokens = {40 + static_cast<std::int64_t>(random() % 3), piece()};
        } else if (weak) {
            tokens = {weakBlank};
        }
        // Frame 0 and frames with no tokens are left out of the script, so they decode as blanks.
        if (!tokens.empty()) script[{0, frame}] = tokens;
    }
    return script;
}

class StreamingNemotronMultilingualAsrManagerDecodeTest : public ::testing::Test {
protected:
    // A variant folder whose decode models play `script` (weak tokens flip
    // under a bias of 4.5), loaded through the folder road.
    std::filesystem::path write(MultilingualModelOptions options, const std::string& name) {
        // Naming the log after the test and folder keeps the call counts of different folders
        // apart for scriptedCallCount.
        options.log = log(name);
        const auto path = folder / name;
        testsupport::writeMultilingualScriptedFolder(path, options, biasVocabulary());
        return path;
    }
    std::string log(const std::string& name) const {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + name;
    }
    static MultilingualModelOptions with(std::set<std::string> assets, testsupport::FrameScript script) {
        MultilingualModelOptions options;
        options.assets = std::move(assets);
        options.script = std::move(script);
        return options;
    }
    // One term with no weight given, so the default weight applies.
    static std::vector<CustomVocabularyTerm> newYork() { return {{"New York"}}; }

    testsupport::TemporaryFolder folder;
};

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, ABiasedPieceDisplacesAWeakBlankAndTheFlipIsTraced) {
    // Frame 3 barely prefers the blank; frame 4 barely prefers it too once
    // '▁new' is out, and '▁york' continues the term.
    const auto path = write(with({"decoder_joint"}, {{{0, 3}, {weakBlank}}, {{0, 4}, {weakBlank}}}), "b1");
    // Tracing is off when unset, empty, '0' or 'false' in either case, and on for '1', 'yes' and
    // even 'no'.
    const std::vector<std::pair<std::optional<std::string>, bool>> switches{
        {std::nullopt, false}, {"", false},   {"0", false},  {"false", false},
        {"FALSE", false},      {"1", true},   {"yes", true}, {"no", true}};
    for (const auto& [value, traced] : switches) {
        ScopedEnvironment trace("TESSARO_BIAS_LOG", value);
        const StandardErrorWrites writes;
        BiasRecogniser recogniser;
        recogniser.setCustomVocabulary(newYork());
        // Here the vocabulary is set before loading; the next test sets it after loading, and both
        // must end up biased.
        recogniser.loadModels(path);
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        EXPECT_EQ(recogniser.finish(), "new york") << value.value_or("unset");
        // Each line shows the blank's logit and the piece's raw logit. The piece's -1.75 plus the
        // 4.5 bias is 2.75, which beats the blank's 2.5, so both weak frames flip.
        const std::vector<std::string> expected{"bias-flip: '<blank>'(2.5) -> '▁new'(-1.75)\n",
                                                "bias-flip: '<blank>'(2.5) -> '▁york'(-1.75)\n"};
        EXPECT_EQ(writes.writes(), traced ? expected : std::vector<std::string>{}) << value.value_or("unset");
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, ABiasTakesTheLogitsPathsBeforeTheFusedArgmaxOne) {
    const testsupport::FrameScript script{{{0, 3}, {weakBlank}}};
    struct Case {
        std::set<std::string> assets;
        std::string role;
        std::string text;
    };
    // With the fused-argmax asset present, a bias must still send every step through the
    // logits-producing role: decoder_joint (b1) in the first case and the separate decoder in the
    // second.
    const std::vector<Case> cases{{{"decoder_joint_argmax", "decoder_joint"}, "b1", "new"},
                                  {{"decoder_joint_argmax", "decoder", "joint"}, "decoder", "new"}};
    int index = 0;
    for (const auto& c : cases) {
        const std::string name = "case" + std::to_string(++index);
        const auto path = write(with(c.assets, script), name);
        BiasRecogniser recogniser;
        recogniser.loadModels(path);
        recogniser.setCustomVocabulary(newYork());
        ASSERT_TRUE(recogniser.biased()) << name;
        const auto before = testsupport::scriptedCallCount(log(name), c.role);
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        EXPECT_EQ(recogniser.finish(), c.text) << name;
        // Fifteen calls for one chunk: one for each of its 14 frames plus one more around the
        // single emission of '▁new' at frame 3.
        EXPECT_EQ(testsupport::scriptedCallCount(log(name), c.role) - before, 15) << name;
        EXPECT_EQ(testsupport::scriptedCallCount(log(name), "b2"), 1) << name;  // the warm-up alone
    }

    // A bias kept from an earlier set while only B2 can decode: unbiased, but
    // every emission is still observed.
    auto options = with({"decoder_joint"}, {});
    // The bias is set while decoder_joint is loaded and then survives a reload from an argmax-only
    // set. biased() stays true and the match still tracks the '▁new' emitted at frame 5. With no
    // logits, frame 3's weak blank stays blank, so the text is only 'new'.
    const auto biasedSet = write(options, "biased");
    const auto argmaxOnly = write(with({"decoder_joint_argmax"}, {{{0, 3}, {weakBlank}}, {{0, 5}, {21}}}), "argmax");
    BiasRecogniser recogniser;
    recogniser.loadModels(biasedSet);
    recogniser.setCustomVocabulary(newYork());
    // loadFromShared swaps in the models preloaded from the argmax-only folder, keeping the
    // vocabulary set above.
    recogniser.loadFromShared(StreamingNemotronMultilingualAsrManager::preloadShared(argmaxOnly));
    ASSERT_TRUE(recogniser.biased());
    recogniser.process(std::vector<float>(chunkSamples, 0.0f));
    EXPECT_EQ(recogniser.biasTail(), U"\u2581new");
    EXPECT_EQ(recogniser.finish(), "new");
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, RebuildsAtLoadingWithTheFusedDecoderLoadedOnDemand) {
    const testsupport::FrameScript script{{{0, 3}, {weakBlank}}};
    // The argmax model alone, with a decoder_joint package beside it.
    const auto path = write(with({"decoder_joint_argmax"}, script), "argmax");
    // A scripted decoder_joint package is placed beside the argmax model and logs to the same
    // 'argmax' log. It is compiled and loaded only because a vocabulary is set.
    platform::ml::writeScriptedPackage(path / "decoder_joint.mlpackage",
                                       {"MultilingualScriptedDecode",
                                        platform::ml::ScriptedParameters{{"kind", "b1"},
                                                                         {"log", log("argmax")},
                                                                         {"script", testsupport::scriptText(script)}}});
    {
        testsupport::CapturedLog captured("NemotronMultilingualStreaming");
        BiasRecogniser recogniser;
        // 6.5 is above the 6.0 limit and takes the 4.5 default instead. The NaN weight fails the >
        // 6.0 test, so the message counts 1 term.
        recogniser.setCustomVocabulary({{"New York", 6.5f}, {"Newton", std::numeric_limits<float>::quiet_NaN()}});
        EXPECT_FALSE(recogniser.biased());  // no vocabulary before loading
        recogniser.loadModels(path);
        EXPECT_TRUE(recogniser.biased());
        // Loading compiled the package into decoder_joint.mlmodelc beside it.
        EXPECT_TRUE(std::filesystem::exists(path / "decoder_joint.mlmodelc"));
        const auto messages = captured.messages();
        for (const auto* line :
             {"Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so "
              "biased decoding uses B1",
              "Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a "
              "CTC rescoring value, not a per-token logit bonus)",
              "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
              "(decoder_joint_argmax) asset so emissions can be biased"}) {
            EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
        }
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        // Only frame 3 is weak, so the bias yields '▁new' alone.
        EXPECT_EQ(recogniser.finish(), "new");
        // An empty list removes the bias.
        recogniser.setCustomVocabulary({});
        EXPECT_FALSE(recogniser.biased());
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        // With the bias gone, the weak blank decodes as blank and nothing is emitted.
        EXPECT_EQ(recogniser.finish(), "");
    }
    // Without the package: the error line, and no bias.
    std::filesystem::remove_all(path / "decoder_joint.mlpackage");
    // The package and its compiled model are both removed, so only the argmax model can load.
    std::filesystem::remove_all(path / "decoder_joint.mlmodelc");
    testsupport::CapturedLog captured("NemotronMultilingualStreaming");
    BiasRecogniser recogniser;
    recogniser.loadModels(path);
    // Set after loading, the vocabulary finds only the argmax model, logs the DISABLED line and
    // leaves no bias. A later non-empty list changes nothing.
    recogniser.setCustomVocabulary(newYork());
    EXPECT_FALSE(recogniser.biased());
    const auto messages = captured.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                        "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                        "decoder_joint_noencproj or decoder_joint asset to enable it."),
              messages.end());
    recogniser.setCustomVocabulary({{"AI"}});
    EXPECT_FALSE(recogniser.biased());
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, ATermSplitOverTwoChunksIsStillContinued) {
    // '▁new' on the last frame of the first chunk, '▁york' on the first of the next.
    const auto path = write(with({"decoder", "joint"}, {{{0, 13}, {weakBlank}}, {{0, 14}, {weakBlank}}}), "bare");
    BiasRecogniser recogniser;
    recogniser.loadModels(path);
    recogniser.setCustomVocabulary(newYork());
    recogniser.process(std::vector<float>(chunkSamples, 0.0f));
    // After the first chunk the bias still holds '▁new' as its match tail, which is what lets
    // '▁york' in the next chunk continue the term.
    EXPECT_EQ(recogniser.biasTail(), U"\u2581new");
    recogniser.process(std::vector<float>(chunkSamples, 0.0f));
    EXPECT_EQ(recogniser.finish(), "new york");
    EXPECT_TRUE(recogniser.biasTail().empty());  // finish forgets the match
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, AFailingStepPutsTheMatchTailBack) {
    auto options = with({"decoder", "joint"}, {{{0, 3}, {weakBlank}}});
    options.failingModel = "decoder";
    options.failAtCall = 10;  // after '▁new' in the first chunk
    const auto path = write(options, "failing");
    BiasRecogniser recogniser;
    recogniser.loadModels(path);
    recogniser.setCustomVocabulary(newYork());
    // The decoder's tenth call throws out of process. The match tail then goes back to its state
    // before the chunk, which is empty here, instead of keeping '▁new'.
    EXPECT_ANY_THROW(recogniser.process(std::vector<float>(chunkSamples, 0.0f)));
    EXPECT_TRUE(recogniser.biasTail().empty());
    // A call with no samples still works after the failure, and the transcript still ends as
    // 'new'.
    recogniser.process(std::vector<float>{});
    EXPECT_EQ(recogniser.finish(), "new");
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, SpeculationDecodesExactlyAsTheFrameLoop) {
    struct Drain {
        std::string name;
        std::set<std::string> assets;
        bool projection;
        bool bias;
    };
    // Every drain includes the decoder, joint and batched-joint assets that speculation uses. b2
    // runs without a bias.
    const std::vector<Drain> drains{
        {"bare", {"decoder", "joint", "joint_noencproj_batched"}, false, true},
        {"b1", {"decoder_joint", "decoder", "joint", "joint_noencproj_batched"}, false, true},
        {"b2", {"decoder_joint_argmax", "decoder", "joint", "joint_noencproj_batched"}, false, false},
        {"b3", {"decoder_joint_noencproj", "decoder", "joint", "joint_noencproj_batched"}, true, true},
    };
    struct Outcome {
        std::vector<std::int64_t> ids;
        std::vector<tessaro::TokenTiming> timings;
        std::optional<std::string> language;
        std::int32_t lastToken = 0;
        std::pair<double, double> state;
        bool operator==(const Outcome&) const = default;
    };
    int run = 0;
    for (const unsigned seed : {1u, 2u}) {
        for (const std::int64_t k : {8, 4}) {
            for (const auto& drain : drains) {
                // The script covers three 14-frame chunks. Weak blanks appear only when the drain
                // is biased.
                const auto script = randomScript(seed, 3 * 14, drain.bias);
                const auto decode = [&](bool speculate) {
                    // Leaving the variable unset keeps speculation on. '0' turns it off, which
                    // gives the plain frame loop as the reference.
                    ScopedEnvironment switched("TESSARO_ENABLE_SMART_SPECULATIVE",
                                               speculate ? std::nullopt : std::optional<std::string>("0"));
                    auto options = with(drain.assets, script);
                    options.projection = true;
                    options.batchedK = k;
                    // run numbers every decode, so each one gets its own folder and call log.
                    const std::string name = "run" + std::to_string(++run);
                    BiasRecogniser recogniser;
                    recogniser.loadModels(write(options, name));
                    if (drain.bias) recogniser.setCustomVocabulary(newYork());
                    const auto windowsBefore = recogniser.counters().specWindowsTotal;
                    recogniser.process(std::vector<float>(3 * chunkSamples, 0.0f));
                    // Speculative windows are counted only when speculation is on, which shows
                    // which path ran.
                    EXPECT_EQ(recogniser.counters().specWindowsTotal > windowsBefore, speculate) << name;
                    return Outcome{recogniser.tokenIds(), recogniser.getTokenTimings(), recogniser.detectedLanguage(),
                                   recogniser.lastToken(), recogniser.decoderState()};
                };
                const Outcome loop = decode(false);
                const Outcome speculative = decode(true);
                EXPECT_FALSE(loop.ids.empty());
                // Token ids, timings, detected language, last token and decoder state must all
                // match, so speculation may not change any observable result.
                EXPECT_TRUE(speculative == loop) << "seed " << seed << " K " << k << " " << drain.name;
            }
        }
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, ABlankChunkCostsOneDecoderAndJointCallPerWindow) {
    for (const std::int64_t k : {8, 4}) {
        auto options = with({"decoder", "joint", "joint_noencproj_batched"}, {});
        options.projection = true;
        options.batchedK = k;
        const std::string name = "k" + std::to_string(k);
        BiasRecogniser recogniser;
        recogniser.loadModels(write(options, name));
        const auto decoders = testsupport::scriptedCallCount(log(name), "decoder");
        const auto batched = testsupport::scriptedCallCount(log(name), "batched");
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        // A chunk has 14 frames and splits into ceil(14 / K) windows: 2 for K = 8 and 4 for K = 4.
        const std::int64_t windows = (14 + k - 1) / k;
        // Each all-blank window costs one decoder call and one batched joint call. The per-frame
        // joint is never called after its warm-up.
        EXPECT_EQ(testsupport::scriptedCallCount(log(name), "decoder") - decoders, windows);
        EXPECT_EQ(testsupport::scriptedCallCount(log(name), "batched") - batched, windows);
        EXPECT_EQ(testsupport::scriptedCallCount(log(name), "joint"), 1);  // the warm-up alone
        EXPECT_EQ(recogniser.counters().specWindowsTotal, windows);
        EXPECT_EQ(recogniser.counters().specWindowsAllBlank, windows);
        EXPECT_EQ(recogniser.counters().specWindowsHitNonBlank, 0);
        EXPECT_EQ(recogniser.lastToken(), testsupport::multilingualBlank);
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, SpeculationRunsUnlessSwitchedOffOrAnAssetIsMissing) {
    struct Case {
        std::optional<std::string> value;
        std::set<std::string> assets;
        bool projection;
        bool speculates;
    };
    const std::set<std::string> all{"decoder", "joint", "joint_noencproj_batched"};
    // Of these values only 'FALSE', 'No' and '0' switch speculation off; '1', empty text and even
    // 'off' leave it on. Without the projection output or the batched joint asset, speculation
    // never runs.
    const std::vector<Case> cases{{std::nullopt, all, true, true},   {"1", all, true, true},
                                  {"", all, true, true},             {"off", all, true, true},
                                  {"FALSE", all, true, false},       {"No", all, true, false},
                                  {"0", all, true, false},           {std::nullopt, all, false, false},
                                  {std::nullopt, {"decoder", "joint"}, true, false}};
    int index = 0;
    for (const auto& c : cases) {
        ScopedEnvironment switched("TESSARO_ENABLE_SMART_SPECULATIVE", c.value);
        auto options = with(c.assets, {{{0, 5}, {5}}});
        options.projection = c.projection;
        const std::string name = "case" + std::to_string(++index);
        BiasRecogniser recogniser;
        recogniser.loadModels(write(options, name));
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        EXPECT_EQ(recogniser.counters().specWindowsTotal > 0, c.speculates) << name;
        // Frame 5's single piece decodes to 'guten' whichever path runs.
        EXPECT_EQ(recogniser.finish(), "guten") << name;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, SpeculationRefusesArraysOfTheWrongShapeBeforeReading) {
    struct Case {
        std::string name;
        std::function<void(MultilingualModelOptions&)> change;
        std::string message;
    };
    // Each change gives the scripted models one wrong dimension. encoder_proj becomes 320 wide or
    // 10 frames long against the expected [1, 14, 640], or the batched logits come out with rank 3
    // or with 5 frames where rank 4 with 8 frames is required.
    const std::vector<Case> cases{
        {"narrow", [](auto& o) { o.projectionWidth = 320; },
         "Unexpected output encoder_proj: [1, 14, 320] Float32, [1, 14, 640] floats expected"},
        {"short", [](auto& o) { o.projectionFrames = 10; },
         "Unexpected output encoder_proj: [1, 10, 640] Float32, [1, 14, 640] floats expected"},
        {"rank3", [](auto& o) { o.batchedRank = 3; },
         "Unexpected output logits: [1, 8, 44], rank 4 with 8 frames expected"},
        {"rows", [](auto& o) { o.batchedRows = 5; },
         "Unexpected output logits: [1, 5, 1, 44], rank 4 with 8 frames expected"},
    };
    for (const auto& c : cases) {
        auto options = with({"decoder", "joint", "joint_noencproj_batched"}, {});
        options.projection = true;
        c.change(options);
        BiasRecogniser recogniser;
        recogniser.loadModels(write(options, c.name));
        try {
            recogniser.process(std::vector<float>(chunkSamples, 0.0f));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const tessaro::ASRError& error) {
            // The error must be a processingFailed ASRError whose text contains the case's shape
            // message.
            EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::processingFailed) << c.name;
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

}  // namespace
