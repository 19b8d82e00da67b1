/*
 * Tests the multilingual manager's blank-span rescue. Per-window RMS levels open spans on loud
 * windows and close them after quiet ones. A span whose live decode emitted no lexical token is
 * re-decoded from its own audio, and the tokens found are spliced into the stream at their times.
 * Partial publications are cut so that text a splice could still change is held back. The settings
 * come from environment variables read at each use. windowsOfRms builds audio whose windows have
 * the given levels; one window is 1280 samples, and a 17920-sample chunk is 14 windows, one per
 * encoder frame.
 */
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineSupport.hpp"

#include "platform/foundation/Environment.hpp"
#include "tests/support/CapturedLog.hpp"

#include <cmath>

using nemotrontest::chunkSamples;
using nemotrontest::windowSamples;
using nemotrontest::windowsOfRms;
using platform::foundation::ScopedEnvironment;
using tessaro::StreamingNemotronMultilingualAsrManager;
using tessaro::TokenTiming;
using testsupport::MultilingualModelOptions;

namespace {

using Manager = StreamingNemotronMultilingualAsrManager;

// Window levels: 1 loud (0.1), 0 quiet.
std::vector<float> levels(std::initializer_list<std::pair<std::size_t, float>> runs) {
    // Expands (count, level) runs into one level per window, e.g. {{2, 0.1}, {1, 0}} gives {0.1,
    // 0.1, 0}.
    std::vector<float> result;
    for (const auto& [count, level] : runs) result.insert(result.end(), count, level);
    return result;
}

MultilingualModelOptions scripted(testsupport::FrameScript script) {
    MultilingualModelOptions options;
    options.script = std::move(script);
    return options;
}

class StreamingNemotronMultilingualAsrManagerBlankRescueTest : public nemotrontest::MultilingualPipelineFixture {
protected:
    // Loud from frame 0 with a live "x" at 0.8 s; quiet from 28 to 39 (the
    // span closes with text); loud 40 to 43 with no live text; quiet on, a
    // live "<fr> tag" at 4.0 s, decoded before the span closes at 45. The
    // re-decode of 37..45 from fresh frames finds "guten" at its frame 1 and
    // "tag" at its frame 20 (past the span).
    static MultilingualModelOptions spliceScene() {
        return scripted({{{1, 10}, {7}}, {{0, 50}, {41, 6}}, {{0, 1}, {5}}, {{0, 20}, {6}}});
    }
    // 28 loud, 12 quiet, 4 loud and 12 quiet windows: 56 windows, or four 14-window chunks.
    static std::vector<float> spliceAudio() {
        return windowsOfRms(levels({{28, 0.1f}, {12, 0.0f}, {4, 0.1f}, {12, 0.0f}}));
    }
};

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, ReadsItsSettingsAtEachUse) {
    struct Case {
        std::optional<std::string> threshold;
        std::optional<std::string> disable;
        float expectedThreshold;
        bool enabled;
        bool active;
    };
    // The threshold defaults to 0.0025 when it is unset or unparsable, including when it has a
    // leading space. "0" and negative values are parsed but make the rescue inactive. The disable
    // flag leaves the rescue enabled only for "0", "No" and "fAlSe" in any letter case; any other
    // value, including the empty string, disables it.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, 0.0025f, true, true}, {"abc", std::nullopt, 0.0025f, true, true},
        {" 0.01", std::nullopt, 0.0025f, true, true},      {"0.01", std::nullopt, 0.01f, true, true},
        {"0", std::nullopt, 0.0f, true, false},            {"-1", std::nullopt, -1.0f, true, false},
        {std::nullopt, "0", 0.0025f, true, true},          {std::nullopt, "No", 0.0025f, true, true},
        {std::nullopt, "fAlSe", 0.0025f, true, true},      {std::nullopt, "1", 0.0025f, false, false},
        {std::nullopt, "yes", 0.0025f, false, false},      {std::nullopt, "off", 0.0025f, false, false},
        {std::nullopt, "", 0.0025f, false, false},
    };
    for (const auto& c : cases) {
        ScopedEnvironment threshold("TESSARO_RESCUE_RMS_THRESHOLD", c.threshold);
        ScopedEnvironment disable("TESSARO_DISABLE_BLANK_RESCUE", c.disable);
        const auto label = c.threshold.value_or("-") + "/" + c.disable.value_or("-");
        EXPECT_EQ(Manager::rescueRmsThreshold(), c.expectedThreshold) << label;
        EXPECT_EQ(Manager::blankRescueEnabled(), c.enabled) << label;
        EXPECT_EQ(Manager::rescueActive(), c.active) << label;
    }
    ScopedEnvironment notANumber("TESSARO_RESCUE_RMS_THRESHOLD", "nan");
    // A NaN threshold is returned as parsed, but the rescue is inactive.
    EXPECT_TRUE(std::isnan(Manager::rescueRmsThreshold()));
    EXPECT_FALSE(Manager::rescueActive());
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, WithRescueOffEveryPublicationDeliversTheWholeText) {
    ScopedEnvironment off("TESSARO_RESCUE_RMS_THRESHOLD", "0");
    // Id 42 is a tag, so both publications, from the chunks holding frames 2 and 16, read "guten".
    auto recogniser = load(scripted({{{0, 2}, {5}}, {{0, 16}, {42}}}));
    std::vector<std::string> partials;
    recogniser->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    recogniser->process(std::vector<float>(3 * chunkSamples, 0.0f));
    // With the rescue off, the window cursor never advances.
    EXPECT_EQ(recogniser->rescueFrameCursor(), 0);
    EXPECT_EQ(partials, (std::vector<std::string>{"guten", "guten"}));
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, TracksWholeWindowsOfEachChunk) {
    auto recogniser = load(scripted({}));
    // 17920 samples are 14 whole windows and 3000 are 2 windows plus 440 samples; 1000 samples
    // make no whole window, and leftovers are not carried into the next chunk.
    const std::vector<std::pair<std::size_t, std::int64_t>> cases{{17920, 14}, {3000, 2}, {1000, 0}};
    std::int64_t cursor = 0;
    for (const auto& [size, windows] : cases) {
        recogniser->processChunkTracked(std::vector<float>(size, 0.0f), std::nullopt);
        cursor += windows;
        EXPECT_EQ(recogniser->rescueFrameCursor(), cursor) << size;
    }
    // The last 440 samples of the 3000 took part in nothing: the tail holds
    // the three newest whole windows.
    EXPECT_EQ(recogniser->rescue().rescuePreRollTail.size(), 3 * windowSamples);
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, OpensAndClosesSpansByWindow) {
    struct Case {
        std::string name;
        std::vector<std::vector<float>> chunks;  // window levels per tracked chunk
        bool open;
        std::int64_t detected;
        std::int64_t speechWindows;
        std::int64_t preRollFrames;
        std::int64_t startFrame;
        std::size_t tail;
        std::size_t audioWindows;
    };
    const float q = 0.0f;
    const float l = 0.1f;
    const float at = 0.0025f;  // exactly the threshold: loud
    // The cases show the following: a single quiet window does not close a span, but two in a row
    // do. A span closing after one loud window is not counted as detected. The pre-roll takes at
    // most 3 preceding windows, and startFrame is the first loud window. The span audio holds the
    // pre-roll plus every window since it opened. The tail equals the pre-roll taken when the span
    // opened, and is empty once a span has closed.
    const std::vector<Case> cases{
        {"two speech windows", {{l, q, l, q, q}}, false, 1, 0, 0, 0, 0, 0},
        {"one speech window", {{l, q, q}}, false, 0, 0, 0, 0, 0, 0},
        {"pre-roll", {{q, q, q, q, q, l}}, true, 0, 1, 3, 5, 3 * windowSamples, 4},
        {"across chunks", {{q, l, l}, {l, q}}, true, 0, 3, 1, 1, windowSamples, 5},
        {"across chunks, closed", {{q, l, l}, {l, q, q}}, false, 1, 0, 1, 1, 0, 0},
        {"at the threshold", {{q, at}}, true, 0, 1, 1, 1, windowSamples, 2},
    };
    int index = 0;
    for (const auto& c : cases) {
        auto options = scripted({});
        options.log = logName(std::to_string(++index));
        auto recogniser = load(options);
        for (const auto& chunk : c.chunks) recogniser->processChunkTracked(windowsOfRms(chunk), std::nullopt);
        const auto& rescue = recogniser->rescue();
        EXPECT_EQ(rescue.rescueSpanOpen, c.open) << c.name;
        EXPECT_EQ(rescue.detectedBlankSpanCount, c.detected) << c.name;
        EXPECT_EQ(rescue.rescueSpanSpeechWindows, c.speechWindows) << c.name;
        EXPECT_EQ(rescue.rescueSpanPreRollFrames, c.preRollFrames) << c.name;
        EXPECT_EQ(rescue.rescueSpanStartFrame, c.startFrame) << c.name;
        EXPECT_EQ(rescue.rescuePreRollTail.size(), c.tail) << c.name;
        EXPECT_EQ(rescue.rescueSpanAudio.size(), c.audioWindows * windowSamples) << c.name;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, ALexicalTokenCountsWithinItsSlack) {
    const auto timing = [](std::string token, double start) { return TokenTiming{token, 1, start, start + 0.08, 1.0f}; };
    struct Case {
        TokenTiming timing;
        bool counts;
    };
    // A span from frame 10 to frame 20: tokens from 0.72 s to 2.0 s count.
    const std::vector<Case> cases{{timing("▁a", 9 * 0.08), true},  {timing("▁a", 8 * 0.08), false},
                                  {timing("▁a", 25 * 0.08), true}, {timing("▁a", 26 * 0.08), false},
                                  {timing("▁", 1.0), false},       {timing(".", 1.0), false},
                                  {timing("7", 1.0), true},        {timing("東京", 1.0), true}};
    for (const auto& c : cases) {
        // A span from frame 10 to 20 counts tokens starting from frame 9 up to frame 25: a slack
        // of one frame before and five after.
        EXPECT_EQ(Manager::spanEmittedLexicalToken({c.timing}, 10, 20), c.counts)
            << c.timing.token << " " << c.timing.startTime;
    }
    EXPECT_FALSE(Manager::spanEmittedLexicalToken({}, 10, 20));
    for (const auto& [text, lexical] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"▁", false}, {".,!", false}, {"\u0301", true}, {"é", true}, {"٣", true}}) {
        EXPECT_EQ(Manager::containsLexicalContent(text), lexical) << text;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, PartialsShowTokensUpToWhereASpliceCouldLand) {
    // Ids 40 to 42 are tags and have no timings; each is kept or cut together with the timed token
    // before it.
    const std::set<std::int64_t> tags{40, 41, 42};
    const auto at = [](std::int64_t id, std::string piece, std::int64_t frame) {
        return TokenTiming{piece, id, static_cast<double>(frame) * 0.08, static_cast<double>(frame + 1) * 0.08, 1.0f};
    };
    const std::vector<std::int64_t> ids{42, 7, 5, 41, 6, 8};
    const std::vector<TokenTiming> timings{at(7, "▁x", 2), at(5, "▁guten", 10), at(6, "▁tag", 30), at(8, ".", 40)};
    struct Case {
        std::string name;
        std::optional<Manager::OpenSpan> span;
        std::int64_t nextSpanStart;
        std::vector<std::int64_t> shown;
    };
    // With no span, a token is shown when its frame is at most nextSpanStart, so a cut at 29 hides
    // "tag" at frame 30 and a cut at 30 shows it. In the blank-span case, the "." at frame 40 is
    // held back. A span from 9 to 12 already contains "guten" at frame 10, so nothing is held
    // back.
    const std::vector<Case> cases{
        {"no span: cut where the tail begins", std::nullopt, 29, {42, 7, 5, 41}},
        {"no span: a token at the cut is shown", std::nullopt, 30, {42, 7, 5, 41, 6}},
        {"blank span: cut before its pre-roll", Manager::OpenSpan{38, 39, 3, false}, 99, {42, 7, 5, 41, 6}},
        {"no span before the first token: leading tags only", std::nullopt, 1, {42}},
        {"span with a word: everything", Manager::OpenSpan{9, 12, 0, false}, 0, ids},
        {"overflowed span: everything", Manager::OpenSpan{38, 39, 0, true}, 0, ids},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Manager::partialPublicationTokenIds(ids, timings, tags, c.span, c.nextSpanStart), c.shown) << c.name;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, ABlankSpanIsReDecodedAndSplicedAtItsTime) {
    testsupport::CapturedLog log("NemotronMultilingualStreaming");
    auto recogniser = load(spliceScene());
    std::vector<std::string> partials;
    recogniser->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    recogniser->process(spliceAudio());
    const auto counters = recogniser->counters();
    // The quiet-bounded span at windows 40 to 43 emitted no live text, so it was the one
    // re-decoded.
    EXPECT_EQ(counters.detectedBlankSpanCount, 1);
    EXPECT_EQ(counters.blankRescueCount, 1);
    // The language tag at the insertion point stays before the rescued tokens.
    EXPECT_EQ(recogniser->tokenIds(), (std::vector<std::int64_t>{7, 41, 5, 6, 6}));
    // Four 14-window chunks give a frame base of 56.
    EXPECT_EQ(recogniser->absoluteFrameBase(), 56);
    const auto result = recogniser->finishWithTokenTimings();
    EXPECT_EQ(result.text, "x guten tag tag");
    EXPECT_EQ(recogniser->detectedLanguage(), "fr");
    const std::vector<std::pair<std::string, double>> expected{
        {"▁x", 10 * 0.08}, {"▁guten", 38 * 0.08}, {"▁tag", 44 * 0.08}, {"▁tag", 50 * 0.08}};
    ASSERT_EQ(result.timings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.timings[i].token, expected[i].first);
        EXPECT_DOUBLE_EQ(result.timings[i].startTime, expected[i].second);
        EXPECT_DOUBLE_EQ(result.timings[i].endTime, expected[i].second + 0.08);
    }
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Blank-span rescue recovered 2 token(s) from a 0.72s span at frame 37"),
              messages.end());
    // One attempt per tracked chunk, none during the re-decode, no repeats.
    EXPECT_EQ(partials, (std::vector<std::string>{"x", "x guten tag tag"}));
    recogniser->process(std::vector<float>(chunkSamples, 0.0f));
    // finishWithTokenTimings cleared the text, so the next chunk publishes the empty string.
    EXPECT_EQ(partials, (std::vector<std::string>{"x", "x guten tag tag", ""}));
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, AReDecodeWithoutLexicalTextChangesNothing) {
    testsupport::CapturedLog log("NemotronMultilingualStreaming");
    // The re-decode finds only a tag and punctuation.
    auto recogniser = load(scripted({{{1, 10}, {7}}, {{0, 1}, {42, 8}}}));
    recogniser->process(spliceAudio());
    EXPECT_EQ(recogniser->counters().detectedBlankSpanCount, 1);
    EXPECT_EQ(recogniser->counters().blankRescueCount, 0);
    EXPECT_EQ(recogniser->tokenIds(), (std::vector<std::int64_t>{7}));
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Blank-span rescue found no lexical content in a 0.72s span at frame 37"),
              messages.end());
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, APartialHoldsBackTokensAfterAnOpenBlankSpan) {
    // A live "x" at 0.4 s, "tag" at 1.76 s, then speech from frame 24 in
    // which the live decoder finds "guten" at frame 30.
    auto recogniser = load(scripted({{{0, 5}, {7}}, {{0, 22}, {6}}, {{1, 30}, {5}}}));
    std::vector<std::string> partials;
    recogniser->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    // 24 quiet, 8 loud and 10 quiet windows: the first two chunks end with the span open from
    // window 24 with a 3-window pre-roll.
    const auto audio = windowsOfRms(levels({{24, 0.0f}, {8, 0.1f}, {10, 0.0f}}));
    recogniser->process(std::span<const float>(audio).first(2 * chunkSamples));
    // "tag" at frame 22 lies inside the pre-roll starting at 21, so it is held back while "x" at
    // frame 5 is shown.
    EXPECT_EQ(partials, (std::vector<std::string>{"x"}));
    recogniser->process(std::span<const float>(audio).subspan(2 * chunkSamples));
    EXPECT_EQ(partials, (std::vector<std::string>{"x", "x tag guten"}));
    // The span closed holding "guten" at frame 30, so it is not a blank span and the held-back
    // text is published.
    EXPECT_EQ(recogniser->counters().detectedBlankSpanCount, 0);
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, AnOverflowedSpanIsNeverReDecodedNorHeldBack) {
    auto recogniser = load(scripted({{{1, 100}, {8}}}));
    std::vector<std::string> partials;
    recogniser->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    const auto loud = windowsOfRms(std::vector<float>(14, 0.1f));
    // 13 chunks of 14 loud windows are 182 × 1280 = 232960 samples, still under the 240000-sample
    // cap; the fourteenth chunk passes it.
    for (int chunk = 0; chunk < 13; ++chunk) recogniser->process(loud);
    EXPECT_EQ(partials, (std::vector<std::string>{""}));
    recogniser->process(loud);  // the span passes 240000 samples
    EXPECT_TRUE(recogniser->rescue().rescueSpanOverflowed);
    EXPECT_TRUE(recogniser->rescue().rescueSpanAudio.empty());
    // Once the span has overflowed, its audio is dropped and the "." at frame 100 is no longer
    // held back.
    EXPECT_EQ(partials, (std::vector<std::string>{"", "."}));
    recogniser->process(std::vector<float>(chunkSamples, 0.0f));
    EXPECT_FALSE(recogniser->rescue().rescueSpanOpen);
    // An overflowed span is not counted as a detected blank span when it closes.
    EXPECT_EQ(recogniser->counters().detectedBlankSpanCount, 0);
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, AReDecodeGivesBackTheVerySameStream) {
    // Speech from frame 20 to the end of the second chunk; the re-decode
    // finds "guten" at its frame 5.
    auto recogniser = load(scripted({{{1, 5}, {5}}}));
    recogniser->process(windowsOfRms(levels({{20, 0.0f}, {8, 0.1f}})));
    ASSERT_TRUE(recogniser->rescue().rescueSpanOpen);
    const auto before = recogniser->streamObjects();
    const auto frameBase = recogniser->absoluteFrameBase();
    const auto chunks = recogniser->counters().chunkCount;
    // Closing the open span re-decodes it, then restores the stream objects, frame base and chunk
    // count; only the spliced id 5 remains.
    recogniser->closeSpanAndMaybeRescue();
    EXPECT_EQ(recogniser->streamObjects(), before);
    EXPECT_EQ(recogniser->absoluteFrameBase(), frameBase);
    EXPECT_EQ(recogniser->counters().chunkCount, chunks);
    EXPECT_FALSE(recogniser->rescue().inBlankRescue);
    EXPECT_EQ(recogniser->suppressionDepth(), 0);
    EXPECT_EQ(recogniser->tokenIds(), (std::vector<std::int64_t>{5}));

    // finish closes an open span itself before its final publication.
    auto options = scripted({{{1, 5}, {5}}});
    options.log = logName("finish");
    auto finishing = load(options);
    std::vector<std::string> partials;
    finishing->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    finishing->process(windowsOfRms(levels({{20, 0.0f}, {8, 0.1f}})));
    EXPECT_EQ(finishing->finish(), "guten");
    // finish closes the open span and rescues it, so its final publication carries "guten".
    EXPECT_EQ(partials, (std::vector<std::string>{"", "guten"}));
}

TEST_F(StreamingNemotronMultilingualAsrManagerBlankRescueTest, AFailingReDecodeLeavesTheStepToBeRetried) {
    const auto clean = [&] {
        auto options = spliceScene();
        options.log = logName("clean");
        auto recogniser = load(options);
        recogniser->process(spliceAudio());
        return recogniser->finishWithTokenTimings();
    }();
    auto options = spliceScene();
    options.failingModel = "decoder";
    options.failAtCall = 64;  // the fifth step of the re-decode
    auto recogniser = load(options);
    EXPECT_ANY_THROW(recogniser->process(spliceAudio()));
    // The failure is thrown before the span is counted or spliced, and the suppression depth and
    // re-decode flag are restored.
    EXPECT_EQ(recogniser->counters().detectedBlankSpanCount, 0);
    EXPECT_EQ(recogniser->tokenIds(), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(recogniser->suppressionDepth(), 0);
    EXPECT_FALSE(recogniser->rescue().inBlankRescue);
    // An empty buffer is enough to retry the pending close, which then matches the clean run.
    recogniser->process(std::vector<float>{});
    const auto retried = recogniser->finishWithTokenTimings();
    EXPECT_EQ(retried.text, clean.text);
    EXPECT_EQ(retried.timings, clean.timings);
    EXPECT_EQ(recogniser->counters().blankRescueCount, 1);
}

}  // namespace
