/*
 * Tests long-form transcription. The audio is cut into 35-second windows that start 30 seconds
 * apart, each window is encoded on its own, and the windows' token streams are joined. The
 * scripted models record the feature length of every encoder call and the window of every decoder
 * step, and the tests read these back. A last test drives the token merge directly, with a
 * look-back of 32 tokens and a minimum shared run of 4.
 */
#include "tests/engine/ASR/Cohere/CohereTestSupport.hpp"

#include "platform/ml/MLError.hpp"

using namespace cohere_test;
using testsupport::tokensThenEnd;

namespace {

class CoherePipelineLongAudioTest : public PipelineFixture {
protected:
    CoherePipeline::TranscriptionResult transcribeLong(const std::vector<float>& audio,
                                                       const CoherePipeline::LoadedModels& models) {
        return pipeline.transcribeLong(audio, models, Language::english, 40, 1.0f, 0);
    }
    // Frames per encoder call, in call order, which gives one entry per window.
    static std::vector<int> featureLengths() {
        std::vector<int> lengths;
        for (const auto& call : encoderCalls()) lengths.push_back(call.featureLength);
        return lengths;
    }
};

}  // namespace

TEST_F(CoherePipelineLongAudioTest, WindowsAreThirtyFiveSecondsThirtyApart) {
    const auto models = load();
    struct Case {
        std::size_t samples;
        std::vector<int> featureLengths;
    };
    const std::vector<float> audio = noise(1040001);
    // At 160 samples per frame, 560000 samples fill one window of 3500 frames, and windows start
    // every 480000 samples. At 560001 the second window holds 80001 samples, which is 500 frames.
    // At 1040000 the second window ends exactly at the end of the audio, so there is no third
    // window, and one more sample opens a third window of 500 frames.
    for (const Case& c : std::vector<Case>{{160, {1}},
                                           {560000, {3500}},
                                           {560001, {3500, 500}},
                                           {640000, {3500, 1000}},
                                           {1040000, {3500, 3500}},
                                           {1040001, {3500, 3500, 500}}}) {
        SCOPED_TRACE(c.samples);
        testsupport::CohereScriptedModels::reset();
        // Every window decodes straight to its end token, so only the encoder calls matter here.
        script(tokensThenEnd({{}}));
        transcribeLong(std::vector<float>(audio.begin(), audio.begin() + static_cast<long>(c.samples)), models);
        EXPECT_EQ(featureLengths(), c.featureLengths);
    }
    // 159 samples is one short of the 160 needed for a single frame.
    EXPECT_EQ(errorText([&] { transcribeLong(noise(159), models); }),
              "Invalid input: Audio too short to extract mel features");
}

TEST_F(CoherePipelineLongAudioTest, EachWindowIsNormalisedOnItsOwn) {
    const auto models = load();
    script(tokensThenEnd({{}}));
    // 640000 samples give two windows, and the second starts at sample 480000, which is frame
    // 3000.
    const std::vector<float> audio = noise(640000, 9);
    transcribeLong(audio, models);
    const auto calls = encoderCalls();
    ASSERT_EQ(calls.size(), 2u);

    tessaro::CohereMelSpectrogram reference(frontEndConfig());
    const auto whole = reference.compute(audio).mel[0];
    const std::vector<float> second(audio.begin() + 480000, audio.end());
    auto alone = reference.compute(second).mel[0];
    // The second window alone has 1000 frames and is padded with zeros to the 3500 frames the
    // encoder received.
    alone.resize(3500, 0.0f);
    EXPECT_EQ(calls[1].band0, alone);
    // The same frames taken from the whole recording's features differ.
    const std::vector<float> fromWhole(whole.begin() + 3000, whole.begin() + 4000);
    EXPECT_NE(std::vector<float>(calls[1].band0.begin(), calls[1].band0.begin() + 1000), fromWhole);
}

TEST_F(CoherePipelineLongAudioTest, WindowTokensAreJoinedAtTheSeamAndTimesAdd) {
    const auto models = load();
    // The two windows share the run 30 to 34, which is five tokens long, so the joined stream
    // continues after it with 21, 22 and 24.
    script(tokensThenEnd({{20, 30, 31, 32, 33, 34}, {30, 31, 32, 33, 34, 21, 22, 24}}));
    const auto result = transcribeLong(noise(640000), models);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{20, 30, 31, 32, 33, 34, 21, 22, 24}));
    EXPECT_EQ(steps().back().window, 1);
    EXPECT_GE(result.encoderSeconds, 0.0);
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
}

TEST_F(CoherePipelineLongAudioTest, AFailingLaterWindowFailsTheCall) {
    const auto models = load();
    // Window 1 throws at decoder step 3, after window 0 has finished, and the MLError's text
    // becomes the error of the whole call unchanged.
    script([](int window, int step) -> std::map<int, float> {
        if (window == 1 && step == 3) {
            throw platform::ml::MLError(platform::ml::MLError::Code::predictionFailed, "window 1 failed");
        }
        return {{step < 9 ? 3 : 20 + step, 1.0f}};
    });
    EXPECT_EQ(errorText([&] { transcribeLong(noise(640000), models); }), "window 1 failed");
}

TEST(CoherePipelineMergeTest, MergeExamples) {
    struct Case {
        std::vector<int> prefix;
        std::vector<int> suffix;
        std::vector<int> joined;
    };
    std::vector<int> farBack{1, 2, 3, 4, 5};
    for (int filler = 100; filler < 132; ++filler) farBack.push_back(filler);
    std::vector<int> farBackJoined = farBack;
    farBackJoined.insert(farBackJoined.end(), {1, 2, 3, 4, 5, 6});
    // With look-back 32 and minimum run 4, a shared run of only 3 is not enough, so those streams
    // are simply concatenated. A matched run need not sit at the end of the prefix: the
    // 9,1,2,3,4,7 case keeps 7 and resumes at 5. In farBack the run starts 37 tokens back, beyond
    // the 32 that are searched.
    for (const Case& c : std::vector<Case>{
             {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
             {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8}},
             {{9, 1, 2, 3, 4, 7}, {1, 2, 3, 4, 5}, {9, 1, 2, 3, 4, 7, 5}},
             {{}, {1, 2, 3}, {1, 2, 3}},
             {{1, 2, 3}, {}, {1, 2, 3}},
             {farBack, {1, 2, 3, 4, 5, 6}, farBackJoined},
             // The first of two equally long runs decides where the suffix resumes.
             {{1, 2, 3, 4, 8, 5, 6, 7, 9}, {5, 6, 7, 9, 0, 1, 2, 3, 4, 6}, {1, 2, 3, 4, 8, 5, 6, 7, 9, 6}},
         }) {
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.joined);
    }
}
