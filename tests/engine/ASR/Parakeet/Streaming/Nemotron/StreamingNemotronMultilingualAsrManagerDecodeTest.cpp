#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineSupport.hpp"

#include "platform/foundation/Environment.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/CapturedLog.hpp"

#include <filesystem>
#include <limits>
#include <mutex>

using nemotrontest::chunkSamples;
using platform::foundation::ScopedEnvironment;
using tessaro::CustomVocabularyTerm;
using tessaro::StreamingNemotronMultilingualAsrManager;
using testsupport::MultilingualModelOptions;
using testsupport::weakToken;

namespace {

constexpr std::int64_t weakBlank = weakToken + testsupport::multilingualBlank;

const std::map<std::int64_t, std::string>& biasVocabulary() {
    static const std::map<std::int64_t, std::string> pieces{
        {5, "▁guten"}, {20, "▁york"}, {21, "▁new"}, {22, "▁ne"}, {23, "▁yo"}, {24, "rk"},
        {40, "<de>"},  {41, "<fr>"},  {42, "<en>"}, {43, "<blank>"}};
    return pieces;
}

// What reaches standard error, write by write.
class StandardErrorWrites {
public:
    StandardErrorWrites() {
        platform::log::StandardError::setCapture([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            writes_.emplace_back(text);
        });
    }
    ~StandardErrorWrites() { platform::log::StandardError::setCapture({}); }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

class BiasRecogniser : public nemotrontest::OpenRecogniser {
public:
    bool biased() const { return vocabularyBias_ != nullptr; }
    std::u32string biasTail() const { return vocabularyBias_ ? vocabularyBias_->tail() : std::u32string(); }
};

class StreamingNemotronMultilingualAsrManagerDecodeTest : public ::testing::Test {
protected:
    // A variant folder whose decode models play `script` (weak tokens flip
    // under a bias of 4.5), loaded through the folder road.
    std::filesystem::path write(MultilingualModelOptions options, const std::string& name) {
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
    static std::vector<CustomVocabularyTerm> newYork() { return {{"New York"}}; }

    testsupport::TemporaryFolder folder;
};

TEST_F(StreamingNemotronMultilingualAsrManagerDecodeTest, ABiasedPieceDisplacesAWeakBlankAndTheFlipIsTraced) {
    // Frame 3 barely prefers the blank; frame 4 barely prefers it too once
    // '▁new' is out, and '▁york' continues the term.
    const auto path = write(with({"decoder_joint"}, {{{0, 3}, {weakBlank}}, {{0, 4}, {weakBlank}}}), "b1");
    const std::vector<std::pair<std::optional<std::string>, bool>> switches{
        {std::nullopt, false}, {"", false},   {"0", false},  {"false", false},
        {"FALSE", false},      {"1", true},   {"yes", true}, {"no", true}};
    for (const auto& [value, traced] : switches) {
        ScopedEnvironment trace("TESSARO_BIAS_LOG", value);
        const StandardErrorWrites writes;
        BiasRecogniser recogniser;
        recogniser.setCustomVocabulary(newYork());
        recogniser.loadModels(path);
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        EXPECT_EQ(recogniser.finish(), "new york") << value.value_or("unset");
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
        EXPECT_EQ(testsupport::scriptedCallCount(log(name), c.role) - before, 15) << name;
        EXPECT_EQ(testsupport::scriptedCallCount(log(name), "b2"), 1) << name;  // the warm-up alone
    }

    // A bias kept from an earlier set while only B2 can decode: unbiased, but
    // every emission is still observed.
    auto options = with({"decoder_joint"}, {});
    const auto biasedSet = write(options, "biased");
    const auto argmaxOnly = write(with({"decoder_joint_argmax"}, {{{0, 3}, {weakBlank}}, {{0, 5}, {21}}}), "argmax");
    BiasRecogniser recogniser;
    recogniser.loadModels(biasedSet);
    recogniser.setCustomVocabulary(newYork());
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
    platform::ml::writeScriptedPackage(path / "decoder_joint.mlpackage",
                                       {"MultilingualScriptedDecode",
                                        platform::ml::ScriptedParameters{{"kind", "b1"},
                                                                         {"log", log("argmax")},
                                                                         {"script", testsupport::scriptText(script)}}});
    {
        testsupport::CapturedLog captured("NemotronMultilingualStreaming");
        BiasRecogniser recogniser;
        recogniser.setCustomVocabulary({{"New York", 6.5f}, {"Newton", std::numeric_limits<float>::quiet_NaN()}});
        EXPECT_FALSE(recogniser.biased());  // no vocabulary before loading
        recogniser.loadModels(path);
        EXPECT_TRUE(recogniser.biased());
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
        EXPECT_EQ(recogniser.finish(), "new");
        // An empty list removes the bias.
        recogniser.setCustomVocabulary({});
        EXPECT_FALSE(recogniser.biased());
        recogniser.process(std::vector<float>(chunkSamples, 0.0f));
        EXPECT_EQ(recogniser.finish(), "");
    }
    // Without the package: the error line, and no bias.
    std::filesystem::remove_all(path / "decoder_joint.mlpackage");
    std::filesystem::remove_all(path / "decoder_joint.mlmodelc");
    testsupport::CapturedLog captured("NemotronMultilingualStreaming");
    BiasRecogniser recogniser;
    recogniser.loadModels(path);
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
    EXPECT_ANY_THROW(recogniser.process(std::vector<float>(chunkSamples, 0.0f)));
    EXPECT_TRUE(recogniser.biasTail().empty());
    recogniser.process(std::vector<float>{});
    EXPECT_EQ(recogniser.finish(), "new");
}

}  // namespace
