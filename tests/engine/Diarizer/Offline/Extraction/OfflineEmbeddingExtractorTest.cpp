/*
 * Tests OfflineEmbeddingExtractor over scripted FBANK, embedding and PldaRho models written as
 * bundles. Each test builds an extractor from freshly numbered bundles and feeds it synthetic
 * three-speaker conversations together with hand-made segmentation windows of 589 frames by 3
 * speakers. The checks cover input shapes discovered from model descriptions, batch limits, mask
 * rules, fbank recentring, the log lines captured under "OfflineEmbedding", cancellation, and
 * agreement between the streamed channel form and the whole-array form.
 */
#include "engine/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"
#include "engine/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <regex>
#include <thread>

using namespace tessaro;
using namespace platform::ml;
using Options = testsupport::OfflineScriptedOptions;

namespace {

// Returns an empty string when nothing matches, so callers can call find on the result and get
// npos instead of indexing a missing entry.
std::string firstStartingWith(const testsupport::CapturedLog& capture, const std::string& prefix) {
    const auto found = offlinetest::startingWith(capture.messages(), prefix);
    return found.empty() ? std::string() : found.front();
}

// Window weights of 589 frames where speaker s is active over [from, to).
using Weights = std::vector<std::vector<float>>;
// Spans may overlap, which gives a frame more than one active speaker. For example, {0, 0, 196}
// sets column 0 in rows 0 to 195.
Weights weights(std::initializer_list<std::tuple<int, int, int>> spans, int speakers = 3) {
    Weights rows(589, std::vector<float>(static_cast<std::size_t>(speakers), 0.0f));
    for (const auto& [speaker, from, to] : spans) {
        for (int f = from; f < to; ++f) rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(speaker)] = 1.0f;
    }
    return rows;
}

// Window i becomes chunk i at offset 2i seconds. With a frame duration of 10/589 s, the 589 frames
// span 10 s, so consecutive windows overlap by 8 s.
SegmentationOutput segmentation(std::vector<Weights> windows) {
    SegmentationOutput output;
    output.numChunks = static_cast<std::int64_t>(windows.size());
    output.numFrames = 589;
    output.numSpeakers = 3;
    output.frameDuration = 10.0 / 589;
    for (std::size_t i = 0; i < windows.size(); ++i) output.chunkOffsets.push_back(2.0 * static_cast<double>(i));
    output.speakerWeights = std::move(windows);
    return output;
}

class OfflineEmbeddingExtractorTest : public ::testing::Test {
protected:
    OfflineEmbeddingExtractorTest() { testsupport::registerOfflineDiarizerScriptedModels(); }

    // The counter gives every bundle a unique path, so several models of the same name can coexist
    // within one test.
    std::shared_ptr<const MLModel> load(const std::string& name, const ScriptedFunction& function) {
        const auto bundle = folder.path() / (name + std::to_string(++bundles_) + ".mlmodelc");
        writeScriptedBundle(bundle, function);
        return MLModel::load(bundle);
    }
    // Only the fbank and embedding models take options. PldaRho uses its default scripted function
    // and an empty psi.
    OfflineEmbeddingExtractor extractor(const OfflineDiarizerConfig& config = {}, const Options& fbank = {},
                                        const Options& embedding = {}) {
        return OfflineEmbeddingExtractor::make(load("FBank", testsupport::offlineFbankFunction(fbank)),
                                               load("Embedding", testsupport::offlineEmbeddingFunction(embedding)),
                                               PLDATransform(load("PldaRho", testsupport::offlinePldaRhoFunction()), {}),
                                               config);
    }
    // Only the embedding batch size differs from the default configuration.
    static OfflineDiarizerConfig batch(std::int64_t size) {
        OfflineDiarizerConfig config;
        config.embedding.batchSize = size;
        return config;
    }

    // Three speakers taking turns with pauses, long enough for `windows` windows.
    static std::vector<float> conversation(int windows) {
        std::vector<testsupport::SyntheticTurn> turns;
        // For windows = 1 the duration is 10 s, and turns start every 2.5 s with speakers cycling
        // 0, 1, 2. A turn is added only while it ends before the duration, so t = 0, 2.5, 5 and
        // 7.5 give four turns.
        const double duration = 2.0 * windows + 8;
        for (double t = 0; t + 2 < duration; t += 2.5) turns.push_back({static_cast<int>(t / 2.5) % 3, t, t + 2});
        return testsupport::SyntheticConversation(turns, duration).samples();
    }

    const testsupport::TemporaryFolder folder;
    int bundles_ = 0;
};

}  // namespace

TEST_F(OfflineEmbeddingExtractorTest, ShapeDiscoveryTable) {
    struct Case {
        const char* name;
        Options fbank, embedding;
        std::vector<std::int64_t> fbankShape;
        std::int64_t samples;
        std::vector<std::int64_t> weightShape;
        std::int64_t frames;
    };
    Options wide, flexible, ranges, unusable;
    wide.fbankAudio = "wide";
    flexible.fbankAudio = "flexible";
    ranges.fbankAudio = "ranges";
    unusable.embeddingWeights = "unusable";
    Options weightRanges;
    weightRanges.embeddingWeights = "ranges";
    // Each case lists the expected fbank input shape, audio sample count, weight input shape and
    // frame count. Every case settles on 160000 samples and 589 frames, whatever the models
    // declare.
    const std::vector<Case> cases{
        {"declared", {}, {}, {1, 160000}, 160000, {1, 589}, 589},
        {"wider than a window", wide, {}, {1, 240000}, 160000, {1, 589}, 589},
        {"flexible last dimension", flexible, {}, {160000, 1}, 160000, {1, 589}, 589},
        {"size ranges only", ranges, weightRanges, {1, 160000}, 160000, {1, 589}, 589},
        {"nothing usable", {}, unusable, {1, 160000}, 160000, {1, 589}, 589},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = extractor({}, c.fbank, c.embedding);
        EXPECT_EQ(made.fbankInputShape(), c.fbankShape);
        EXPECT_EQ(made.audioSampleCount(), c.samples);
        EXPECT_EQ(made.weightInputShape(), c.weightShape);
        EXPECT_EQ(made.weightFrameCount(), c.frames);
    }
    // A wide input keeps its tail zero.
    const auto made = extractor({}, wide);
    const std::vector<float> samples(200000, 0.5f);
    // The 200000 samples are more than the 160000 a window takes. Only the first 160000 are
    // copied, and the rest of the 240000-wide input stays zero.
    const auto input = made.prepareFbankInput(samples.data(), 200000);
    EXPECT_EQ(input->value(159999), 0.5);
    EXPECT_EQ(input->value(160000), 0.0);
    EXPECT_EQ(input->value(239999), 0.0);
}

TEST_F(OfflineEmbeddingExtractorTest, BatchLimits) {
    // Each pair maps a requested batch size to the effective limit: 0 and -1 become 1, 100 is
    // capped at 32, and 4 is kept.
    for (const auto& [size, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-1, 1}, {100, 32}, {4, 4}}) {
        EXPECT_EQ(extractor(batch(size)).modelBatchLimit(), limit) << size;
    }
}

TEST_F(OfflineEmbeddingExtractorTest, MissingFeaturesRefuseConstruction) {
    struct Case {
        const char* omitFromFbank;
        const char* omitFromEmbedding;
        std::string message;
    };
    // Each case removes one feature from a model description. Construction must fail with exactly
    // this text and log it as the only captured message.
    const std::vector<Case> cases{
        {"audio", "", "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {"fbank_features", "", "FBANK model missing `fbank_features` multiarray output"},
        {"", "fbank_features", "Embedding model missing `fbank_features` multiarray input"},
        {"", "weights", "Embedding model missing `weights` multiarray input"},
        {"", "embedding", "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Options fbank, embedding;
        fbank.omit = c.omitFromFbank;
        embedding.omit = c.omitFromEmbedding;
        const testsupport::CapturedLog capture("OfflineEmbedding");
        EXPECT_EQ(offlinetest::errorText([&] { extractor({}, fbank, embedding); }), c.message);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
    }
}

TEST_F(OfflineEmbeddingExtractorTest, ConfigurationLine) {
    const testsupport::CapturedLog capture("OfflineEmbedding");
    extractor(batch(8));
    // The line is pinned verbatim, including the × and → characters, the discovered shapes and
    // maxBatch.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{
                                   "Offline embedding configured with FBANK input audio[1×160000] → fbank_features; "
                                   "embedding consumes fbank_features + weights[1×589] (frames=589), maxBatch=8, "
                                   "output=embedding"});
}

TEST_F(OfflineEmbeddingExtractorTest, TiledWindow) {
    // The input repeats until the length is reached, and the last copy is cut short. An empty
    // input yields zeros, and a longer input is truncated.
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{1, 2, 3}, 7), (std::vector<float>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow({}, 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{4, 5}, 1), (std::vector<float>{4}));
}

TEST_F(OfflineEmbeddingExtractorTest, RecentringThroughTheOutputsOwnStrides) {
    // A [1, 1, 2, 4] output with padded strides: bins 8 apart, frames 2 apart.
    auto storage = MLMultiArray::make({40}, MLMultiArrayDataType::float32);
    // Element (0, 0, b, f) sits at storage offset 8b + 2f, so odd offsets such as 1 are padding
    // that no logical element uses.
    auto padded = MLMultiArray::view(storage, 0, {1, 1, 2, 4}, {40, 40, 8, 2});
    const std::vector<float> values{1, 3, 5, 7, 10, 20, 30, 40};
    // setValue on the view walks logical order: bin 0 holds frames 1, 3, 5, 7, and bin 1 holds 10,
    // 20, 30, 40.
    for (int i = 0; i < 8; ++i) padded->setValue(i, values[static_cast<std::size_t>(i)]);
    storage->setValue(1, 99);  // padding between frames stays untouched
    // 4 frames of audio: frames 0 and 1 voiced, 2 and 3 (from sample 320 on) silent.
    auto audio = MLMultiArray::make({1, 1000}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 300; ++i) audio->setValue(i, 0.1);
    OfflineEmbeddingExtractor::recenterOnSignal(*padded, *audio);
    // Frame 1 covers [160, 560) and holds signal; frames 2 and 3 start at 320 and 480: 320 is past 300.
    EXPECT_EQ(padded->valueAt({0, 0, 0, 0}), 1 - 2.0);
    EXPECT_EQ(padded->valueAt({0, 0, 0, 1}), 3 - 2.0);
    EXPECT_EQ(padded->valueAt({0, 0, 0, 3}), 7 - 2.0);
    EXPECT_EQ(padded->valueAt({0, 0, 1, 2}), 30 - 15.0);
    // Writes go through the view's strides, so the padding value 99 survives.
    EXPECT_EQ(storage->value(1), 99);

    // All silent and all voiced are left alone.
    auto copy = MLMultiArray::make({1, 1, 2, 4}, MLMultiArrayDataType::float32);
    copy->setValue(0, 5);
    // With all-zero audio there is no voiced frame to average over.
    OfflineEmbeddingExtractor::recenterOnSignal(*copy, *MLMultiArray::make({1, 1000}, MLMultiArrayDataType::float32));
    EXPECT_EQ(copy->value(0), 5);
    auto loud = MLMultiArray::make({1, 1000}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 1000; ++i) loud->setValue(i, 1);
    // With every frame voiced the data also stays as it was, so only a mix of voiced and silent
    // frames triggers the shift.
    OfflineEmbeddingExtractor::recenterOnSignal(*copy, *loud);
    EXPECT_EQ(copy->value(0), 5);
}

TEST_F(OfflineEmbeddingExtractorTest, ZeroTailIsRecentredOnTheVoicedFrames) {
    const auto made = extractor();
    std::vector<float> samples = conversation(1);
    // Cutting the audio to 100000 samples leaves the rest of the 160000-sample window as a zero
    // tail once prepareFbankInput pads it.
    samples.resize(100000);
    const auto features = made.runFbankModel(made.prepareFbankInput(samples.data(), 100000));
    // Over the voiced frames every bin now averages 0, and the tail took the same shift.
    samples.resize(160000, 0.0f);
    // A zero-padded copy of the audio gives the same silence mask over the 998 frames checked in
    // the features.
    const auto silent = SilenceAwareFbank::silentFrames(samples, 998);
    for (std::int64_t bin : {0, 1, 2, 50}) {
        double sum = 0;
        int voiced = 0;
        for (std::int64_t f = 0; f < 998; ++f) {
            if (silent[static_cast<std::size_t>(f)]) continue;
            sum += features->valueAt({0, 0, bin, f});
            ++voiced;
        }
        // Requiring more than 300 voiced frames keeps the mean from resting on a handful of
        // frames.
        EXPECT_GT(voiced, 300);
        EXPECT_NEAR(sum / voiced, 0.0, 1e-3) << bin;
        // Frames 900 and 997 both lie in the zero tail, so after the common shift they must hold
        // equal values.
        EXPECT_EQ(features->valueAt({0, 0, bin, 900}), features->valueAt({0, 0, bin, 997}));
    }
}

TEST_F(OfflineEmbeddingExtractorTest, EmbedSpan) {
    const auto made = extractor();
    // Speaker 1 talks from 0 to 3 s and speaker 2 from 3 to 20 s.
    const testsupport::SyntheticConversation talk({{1, 0.0, 3.0}, {2, 3.0, 20.0}}, 20.0);
    const ArrayAudioSampleSource source(talk.samples());
    // A short span of speaker 1 is tiled to a window and recognised as speaker 1.
    const auto one = made.embedSpan(source, 0.5, 2.5);
    ASSERT_EQ(one.size(), 256u);
    const auto vector = testsupport::diarizerSpeakerVector(1);
    double dot = 0;
    for (std::size_t i = 0; i < 256; ++i) dot += one[i] * vector[i];
    // A dot product above 0.9 with speaker 1's 256-value scripted vector shows the tiled span is
    // embedded as speaker 1.
    EXPECT_GT(dot, 0.9);
    // A long span is cut to its first window: from 3 s that is speaker 2 only.
    EXPECT_EQ(made.embedSpan(source, 3.0, 19.0), made.embedSpan(source, 3.0, 13.0));
    EXPECT_EQ(offlinetest::errorText([&] { made.embedSpan(source, 2.0, 1.0); }), "embedSpan: empty span [2.0s, 1.0s)");
    // Both a reversed span and a span wholly past the 20 s recording are empty. The times are
    // printed with one decimal.
    EXPECT_EQ(offlinetest::errorText([&] { made.embedSpan(source, 25.0, 30.5); }), "embedSpan: empty span [25.0s, 30.5s)");
}

TEST_F(OfflineEmbeddingExtractorTest, BatchesKeepWindowAndSpeakerOrder) {
    // 24 windows of three clean speakers, the last with one: 70 valid masks.
    std::vector<Weights> windows(23, weights({{0, 0, 196}, {1, 196, 392}, {2, 392, 588}}));
    windows.push_back(weights({{0, 0, 300}}));
    const testsupport::CapturedLog capture("OfflineEmbedding");
    const auto results = extractor(batch(32)).extractEmbeddings(conversation(24), segmentation(windows));
    ASSERT_EQ(results.size(), 70u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Results are ordered by window, then speaker. The last result, index 69, maps to window
        // 23, speaker 0.
        EXPECT_EQ(results[i].chunkIndex, static_cast<std::int64_t>(i / 3));
        EXPECT_EQ(results[i].speakerIndex, static_cast<std::int64_t>(i % 3));
        EXPECT_EQ(results[i].rho128, testsupport::offlinePldaProjection(results[i].embedding256));
    }
    // Result 4 is window 1, speaker 1. Its active frames run from 196 to 391 inclusive, so
    // endFrame is the last active frame. endTime uses 392, one frame past it, on top of the
    // window's 2 s offset.
    EXPECT_EQ(results[4].startFrame, 196);
    EXPECT_EQ(results[4].endFrame, 391);
    EXPECT_DOUBLE_EQ(results[4].startTime, 2.0 + 196 * 10.0 / 589);
    EXPECT_DOUBLE_EQ(results[4].endTime, 2.0 + 392 * 10.0 / 589);
    // At batch 32, all 24 windows fit one fbank batch, and the 70 PLDA rows take three batches.
    EXPECT_NE(firstStartingWith(capture, "Embedding timings:").find("batches(fbank=1, plda=3)"), std::string::npos);
}

TEST_F(OfflineEmbeddingExtractorTest, NineWindowsAtBatchFourTakeThreeFbankBatches) {
    const std::vector<Weights> windows(9, weights({{0, 0, 300}}));
    const testsupport::CapturedLog capture("OfflineEmbedding");
    const auto results = extractor(batch(4)).extractEmbeddings(conversation(9), segmentation(windows));
    EXPECT_EQ(results.size(), 9u);
    // Nine windows at a limit of 4 split 4 + 4 + 1, giving three fbank batches and three PLDA
    // batches.
    EXPECT_NE(firstStartingWith(capture, "Embedding timings:").find("batches(fbank=3, plda=3)"), std::string::npos);
}

TEST_F(OfflineEmbeddingExtractorTest, MaskSimilarityReusesWithinOneFbankBatchOnly) {
    const std::vector<Weights> windows(2, weights({{0, 0, 300}}));
    const auto audio = conversation(2);
    // At batch 4 both windows share one fbank batch, so the identical masks let the second reuse
    // the first's embedding. At batch 1 they fall in separate batches and both are computed.
    for (const auto& [size, skipped] : std::vector<std::pair<std::int64_t, bool>>{{4, true}, {1, false}}) {
        SCOPED_TRACE(size);
        auto config = batch(size);
        config.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(0.9f);
        const testsupport::CapturedLog capture("OfflineEmbedding");
        const auto results = extractor(config).extractEmbeddings(audio, segmentation(windows));
        ASSERT_EQ(results.size(), 2u);
        // Reuse keeps each result's own window placement: the second still starts at 2 s.
        EXPECT_DOUBLE_EQ(results[1].startTime, 2.0);
        const auto timing = firstStartingWith(capture, "Embedding timings:");
        EXPECT_EQ(timing.find(", skipped=1/2") != std::string::npos, skipped) << timing;
        EXPECT_EQ(results[0].embedding256 == results[1].embedding256, skipped);
    }
    const testsupport::CapturedLog capture("OfflineEmbedding");
    extractor(batch(4)).extractEmbeddings(audio, segmentation(windows));
    // Without a skip strategy the timing line has no "skipped" field.
    EXPECT_EQ(firstStartingWith(capture, "Embedding timings:").find("skipped"), std::string::npos);
}

TEST_F(OfflineEmbeddingExtractorTest, OneFifthRuleAndMinimumFramesFallback) {
    auto config = batch(32);
    // 5 s at 10/589 s per frame is 294.5 frames, shown here as 295.
    config.embedding.minSegmentDurationSeconds = 5.0;  // 295 frames
    // Window 0: speaker 0 always on, speaker 1 on for 500 frames: clean sums 89 and 0, both dropped.
    // Window 1: speaker 0 clean for 200 frames plus 50 overlapped: a fifth, below 295: full mask kept.
    const std::vector<Weights> windows{weights({{0, 0, 589}, {1, 0, 500}}), weights({{0, 0, 250}, {1, 200, 260}})};
    const testsupport::CapturedLog capture("OfflineEmbedding");
    const auto results = extractor(config).extractEmbeddings(conversation(2), segmentation(windows));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].chunkIndex, 1);
    EXPECT_EQ(results[0].speakerIndex, 0);
    std::vector<float> full(589, 0.0f);
    std::fill_n(full.begin(), 250, 1.0f);
    // The kept mask is speaker 0's whole 250-frame activity, not only its 200 clean frames.
    EXPECT_EQ(results[0].frameWeights, full);
    EXPECT_EQ(firstStartingWith(capture, "Embedding masks generated:"),
              "Embedding masks generated: 1 (meanActiveFrames=250.00, fallbackMasks=1, emptyMasks=5)");
}

TEST_F(OfflineEmbeddingExtractorTest, SummaryAndProfilingLines) {
    {
        const testsupport::CapturedLog capture("OfflineEmbedding");
        SegmentationChunkChannel channel;
        channel.finish();
        // A channel finished with no chunk yields no embeddings, logs the no-mask line and prints
        // nothing to the console.
        const auto results = extractor().extractEmbeddings(ArrayAudioSampleSource(conversation(1)), channel);
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(firstStartingWith(capture, "Embedding"), "Embedding extractor produced no valid speaker masks");
        EXPECT_TRUE(capture.console().empty());
    }
    const testsupport::CapturedLog capture("OfflineEmbedding");
    extractor().extractEmbeddings(conversation(2), segmentation({weights({{0, 0, 300}}), weights({{1, 0, 300}})}));
    const auto timing = firstStartingWith(capture, "Embedding timings:");
    // The regex fixes the decimals: totals carry two places and per-item figures three.
    const std::regex format(
        R"(Embedding timings: fbankTotal=\d+\.\d{2}ms \(perWindow=\d+\.\d{3}ms\), maskPrepTotal=\d+\.\d{2}ms )"
        R"(\(perEval=\d+\.\d{3}ms\), resampleTotal=\d+\.\d{2}ms \(perValid=\d+\.\d{3}ms\), )"
        R"(embeddingTotal=\d+\.\d{2}ms \(perValid=\d+\.\d{3}ms\), pldaTotal=\d+\.\d{2}ms \(perValid=\d+\.\d{3}ms\), )"
        R"(batches\(fbank=1, plda=1\))");
    EXPECT_TRUE(std::regex_match(timing, format)) << timing;
    // The same timing line is echoed to the console with a "[Profiling] " prefix.
    EXPECT_EQ(capture.console(), "[Profiling] " + timing + "\n");
    EXPECT_EQ(firstStartingWith(capture, "Embedding masks generated:"),
              "Embedding masks generated: 2 (meanActiveFrames=300.00, fallbackMasks=0, emptyMasks=4)");
}

TEST_F(OfflineEmbeddingExtractorTest, WindowPlacementAndSkippedWindows) {
    // Window 2 has no weights at all, and window 3 lies past the recording, so neither yields an
    // embedding.
    auto output = segmentation({weights({{0, 0, 300}}), weights({{0, 0, 300}}), {}, weights({{0, 0, 300}})});
    output.chunkOffsets[1] = std::nan("");
    output.chunkOffsets[3] = 1000.0;  // past the end of the recording
    output.frameDuration = 0;
    const auto results = extractor().extractEmbeddings(conversation(3), output);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].chunkIndex, 1);
    // The NaN offset falls back to 10 s times the chunk index. The end time shows that the zero
    // frameDuration is replaced by 10/589.
    EXPECT_DOUBLE_EQ(results[1].startTime, 10.0);  // windowDurationSeconds × chunkIndex
    EXPECT_DOUBLE_EQ(results[1].endTime, 10.0 + 300 * 10.0 / 589);
}

TEST_F(OfflineEmbeddingExtractorTest, RaggedWindowIsRefused) {
    auto ragged = weights({{0, 0, 300}});
    // Dropping one entry from row 10 leaves that row shorter than the others.
    ragged[10].pop_back();
    EXPECT_EQ(offlinetest::errorText([&] { extractor().extractEmbeddings(conversation(1), segmentation({ragged})); }),
              "Segmentation window 0 has speaker rows of unequal length");
}

TEST_F(OfflineEmbeddingExtractorTest, ShortEmbeddingsReachThePldaTransformAndAreRefused) {
    Options shortOutput;
    // The embedding model emits 128 values, and the PLDA transform refuses them as
    // invalidConfiguration.
    shortOutput.embeddingValues = 128;
    try {
        extractor({}, {}, shortOutput).extractEmbeddings(conversation(1), segmentation({weights({{0, 0, 300}})}));
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::invalidConfiguration);
        EXPECT_EQ(error.text(), "Expected 256-dim embeddings, got 128");
    }
}

TEST_F(OfflineEmbeddingExtractorTest, CancellationEndsAtTheNextChunk) {
    const auto made = extractor(batch(1));
    const ArrayAudioSampleSource source(conversation(3));
    std::stop_source stop;
    SegmentationChunkChannel channel;
    // One chunk is put and the channel is never finished, so the consumer blocks waiting for more
    // until the stop ends the wait.
    channel.put({0, 0.0, 10.0 / 589, {}, weights({{0, 0, 300}})});
    // The stop may land before or after extractEmbeddings starts waiting; CancellationError is
    // expected either way.
    std::thread canceller([&] {
        // The consumer waits for a second chunk that never comes.
        stop.request_stop();
    });
    EXPECT_THROW(made.extractEmbeddings(source, channel, stop.get_token()), CancellationError);
    canceller.join();
}

TEST_F(OfflineEmbeddingExtractorTest, StreamingAndWholeArrayFormsAgree) {
    const auto audio = conversation(12);
    const ArrayAudioSampleSource source(audio);
    const auto segmentationModel = load("Segmentation", testsupport::offlineSegmentationFunction());
    const OfflineSegmentationProcessor processor;
    auto config = batch(4);
    const auto made = extractor(config);

    SegmentationChunkChannel channel;
    SegmentationOutput streamed;
    // The producer runs segmentation and puts each chunk into the channel as it is made. It then
    // finishes the channel so the consumer's loop ends. streamed also receives the full output for
    // the comparison below.
    std::thread producer([&] {
        streamed = processor.process(source, *segmentationModel, config, [&](const SegmentationChunk& chunk) {
            channel.put(chunk);
            return SegmentationChunkContinuation::proceed;
        });
        channel.finish();
    });
    const auto concurrent = made.extractEmbeddings(source, channel);
    // The join has to come before streamed is read.
    producer.join();
    ASSERT_FALSE(concurrent.empty());
    // Each embedding points at one of the conversation's three voices.
    for (const auto& embedding : concurrent) {
        double best = 0;
        for (int speaker = 0; speaker < 3; ++speaker) {
            const auto vector = testsupport::diarizerSpeakerVector(speaker);
            double dot = 0;
            for (std::size_t i = 0; i < vector.size(); ++i) dot += embedding.embedding256[i] * vector[i];
            best = std::max(best, dot);
        }
        EXPECT_GT(best, 0.8) << "window " << embedding.chunkIndex << " speaker " << embedding.speakerIndex;
    }

    // The whole-array form run on the producer's output must match the channel form element by
    // element.
    const auto whole = made.extractEmbeddings(audio, streamed);
    ASSERT_EQ(whole.size(), concurrent.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].chunkIndex, concurrent[i].chunkIndex);
        EXPECT_EQ(whole[i].speakerIndex, concurrent[i].speakerIndex);
        EXPECT_EQ(whole[i].frameWeights, concurrent[i].frameWeights);
        EXPECT_EQ(whole[i].embedding256, concurrent[i].embedding256);
        EXPECT_EQ(whole[i].rho128, concurrent[i].rho128);
    }
}
