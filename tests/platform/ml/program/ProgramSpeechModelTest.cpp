/*
 * Loads compiled speech-model bundles, runs predictions and compares them with recorded cases from
 * readCases. Each case file is JSON holding a tolerance and a list of cases, and each case gives
 * its inputs and its outputs as shape and data. Most tests run under both the reference and the
 * fast kernels. One test requires the fast kernels to give identical float outputs at one, two and
 * three threads. Kernel choice and thread count are global settings, so the fixture's TearDown
 * puts them back after each test.
 */
#include "platform/ml/MLModel.hpp"
#include "platform/ml/mil/Parallel.hpp"

#include "ProgramCases.hpp"
#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

using namespace platform::ml;
using nlohmann::json;

namespace {

// Weight-format suffixes. Each one names both a bundle directory and the case file read for it.
const std::vector<std::string> kVariants = {"fp32", "fp16", "int8", "lut4_flat", "lut4_blocked", "int4_block"};

using programtest::arrayOf;
using programtest::readCases;

// Shapes must match exactly. The tolerance is then scaled by max(1, the largest |expected| value):
// a tolerance of 0.001 with a largest value of 50 allows 0.05 per element. ASSERT_NEAR stops at
// the first element out of range.
void expectClose(const MLMultiArray& actual, const json& expected, double tolerance) {
    ASSERT_EQ(actual.shape(), expected["shape"].get<MLShape>());
    double scale = 1.0;
    for (const auto& v : expected["data"]) scale = std::max(scale, std::fabs(v.get<double>()));
    for (std::size_t i = 0; i < expected["data"].size(); ++i) {
        ASSERT_NEAR(actual.value(static_cast<std::int64_t>(i)), expected["data"][i].get<double>(), tolerance * scale) << "element " << i;
    }
}

// Flattens an array to floats in index order, so that whole outputs can be compared exactly with
// ==.
std::vector<float> floats(const MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.value(i)));
    return values;
}

class ProgramSpeechModelTest : public ::testing::Test {
protected:
    // Restores fast kernels and the default thread count, so the settings a test picks never carry
    // into the next test.
    void TearDown() override {
        platform::ml::mil::setReferenceKernels(false);
        platform::ml::mil::setThreadCount(platform::ml::mil::defaultThreadCount());
    }
};

TEST_F(ProgramSpeechModelTest, ConformerBlockMatchesPyTorchInEveryWeightVariant) {
    // The outer loop switches the global kernel choice, so every variant is checked under both
    // kernel sets. Only the first recorded case is run.
    for (bool reference : {false, true}) {
        platform::ml::mil::setReferenceKernels(reference);
        for (const std::string& variant : kVariants) {
            SCOPED_TRACE(variant + (reference ? " reference" : " fast"));
            const json cases = readCases("conformer_" + variant);
            auto model = MLModel::load(programtest::bundles() / ("conformer_" + variant + ".mlmodelc"));
            const json& c = cases["cases"][0];
            auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"feats", arrayOf(c["inputs"]["feats"])}})));
            expectClose(*out->featureValue("y")->multiArrayValue(), c["outputs"]["y"], cases["tolerance"].get<double>());
        }
    }
}

// The recogniser binds h_out and c_out to the arrays it passes as h_in and c_in,
// and the ids to [1, 1, 1] int32 backings.
TEST_F(ProgramSpeechModelTest, PredictionNetworkAndJointRunOnTheirOwnStateArrays) {
    // h and c are passed both as the h_in and c_in inputs and as the backings for h_out and c_out.
    // Each step therefore overwrites them with the new state, and that state feeds the next step,
    // so the cases must run in their recorded order.
    for (const std::string& variant : kVariants) {
        SCOPED_TRACE(variant);
        const json cases = readCases("predictor_joint_" + variant);
        auto model = MLModel::load(programtest::bundles() / ("predictor_joint_" + variant + ".mlmodelc"));
        auto h = arrayOf(cases["cases"][0]["inputs"]["h_in"]);
        auto c = arrayOf(cases["cases"][0]["inputs"]["c_in"]);
        auto tokenId = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
        auto duration = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
        MLPredictionOptions options;
        // Outputs with a backing are written into these arrays. The checks below read h, c,
        // tokenId and duration directly instead of reading the returned features.
        options.outputBackings = {{"h_out", h}, {"c_out", c}, {"token_id", tokenId}, {"duration", duration}};
        for (const auto& step : cases["cases"]) {
            auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures(
                                             {{"token", arrayOf(step["inputs"]["token"])}, {"h_in", h}, {"c_in", c}, {"enc", arrayOf(step["inputs"]["enc"])}})),
                                         options);
            const double tolerance = cases["tolerance"].get<double>();
            expectClose(*out->featureValue("logp")->multiArrayValue(), step["outputs"]["logp"], tolerance);
            expectClose(*h, step["outputs"]["h_out"], tolerance);
            expectClose(*c, step["outputs"]["c_out"], tolerance);
            // The returned token_id feature must be the very backing array, compared by pointer,
            // not a copy of it.
            EXPECT_EQ(out->featureValue("token_id")->multiArrayValue(), tokenId);
            EXPECT_EQ(tokenId->value(0), step["outputs"]["token_id"]["data"][0].get<double>());
            EXPECT_EQ(duration->value(0), step["outputs"]["duration"]["data"][0].get<double>());
        }
    }
}

// Every case of a bundle, inputs as given, every output compared.
void expectBundleMatches(const std::string& name) {
    // Unlike the speech tests above, this runs every recorded case and compares every output that
    // the case lists.
    SCOPED_TRACE(name);
    const json cases = readCases(name);
    auto model = MLModel::load(programtest::bundles() / (name + ".mlmodelc"));
    for (const auto& c : cases["cases"]) {
        MLFeatureDictionary inputs;
        // Inputs are taken by name from the case file, so the bundle's inputs and the case's
        // inputs must agree in name.
        for (const auto& [input, value] : c["inputs"].items()) inputs.emplace(input, MLFeatureValue(arrayOf(value)));
        auto out = model->prediction(MLDictionaryFeatureProvider(inputs));
        for (const auto& [output, expected] : c["outputs"].items()) {
            SCOPED_TRACE(output);
            expectClose(*out->featureValue(output)->multiArrayValue(), expected, cases["tolerance"].get<double>());
        }
    }
}

TEST_F(ProgramSpeechModelTest, VoiceActivityAndSpeakerModelsMatchPyTorchInEveryWeightVariant) {
    for (bool reference : {false, true}) {
        // Sets the global kernel choice before both bundle kinds are checked in every weight
        // variant.
        platform::ml::mil::setReferenceKernels(reference);
        SCOPED_TRACE(reference ? "reference" : "fast");
        for (const std::string& variant : kVariants) {
            expectBundleMatches("voice_activity_" + variant);
            expectBundleMatches("speaker_embedding_" + variant);
        }
    }
}

TEST_F(ProgramSpeechModelTest, UpsamplingDecoderMatchesPyTorchWithDenseAndSparseWeights) {
    for (bool reference : {false, true}) {
        platform::ml::mil::setReferenceKernels(reference);
        SCOPED_TRACE(reference ? "reference" : "fast");
        // The dense bundle and two sparse-weight bundles must all match under both kernel sets.
        for (const char* variant : {"fp32", "sparse_int8", "sparse_lut4"}) expectBundleMatches(std::string("upsampling_decoder_") + variant);
    }
}

TEST_F(ProgramSpeechModelTest, FusedAttentionVariantMatchesPyTorch) {
    for (bool reference : {false, true}) {
        platform::ml::mil::setReferenceKernels(reference);
        // Runs the same bundle and cases once with each kernel set.
        expectBundleMatches("conformer_attention_fp16");
    }
}

// Runs only with the kernel set left by the fixture's defaults, and compares just the "normal"
// output for every case.
TEST_F(ProgramSpeechModelTest, MelFrontEndMatchesPyTorch) {
    const json cases = readCases("mel_frontend");
    auto model = MLModel::load(programtest::bundles() / "mel_frontend.mlmodelc");
    for (const auto& c : cases["cases"]) {
        auto out = model->prediction(MLDictionaryFeatureProvider(
            multiArrayFeatures({{"audio", arrayOf(c["inputs"]["audio"])}, {"length", arrayOf(c["inputs"]["length"])}})));
        expectClose(*out->featureValue("normal")->multiArrayValue(), c["outputs"]["normal"], cases["tolerance"].get<double>());
    }
}

// For each bundle, the first case is run at one, two and three threads. Every output of each run
// must equal the one-thread run exactly, not just within a tolerance.
TEST_F(ProgramSpeechModelTest, FastKernelsGiveTheSameBitsAtOneTwoAndThreeThreads) {
    for (const char* name : {"conformer_fp16", "predictor_joint_fp32", "mel_frontend", "upsampling_decoder_fp32"}) {
        SCOPED_TRACE(name);
        const json cases = readCases(name);
        const json& c = cases["cases"][0];
        MLFeatureDictionary inputs;
        for (const auto& [input, value] : c["inputs"].items()) inputs.emplace(input, MLFeatureValue(arrayOf(value)));
        std::vector<std::map<std::string, std::vector<float>>> runs;
        for (std::size_t threads : {1u, 2u, 3u}) {
            platform::ml::mil::setThreadCount(threads);
            // The model is loaded after each setThreadCount call, so both loading and prediction
            // happen under the new thread count.
            auto model = MLModel::load(programtest::bundles() / (std::string(name) + ".mlmodelc"));
            auto out = model->prediction(MLDictionaryFeatureProvider(inputs));
            std::map<std::string, std::vector<float>> values;
            for (const auto& [output, expected] : c["outputs"].items()) values[output] = floats(*out->featureValue(output)->multiArrayValue());
            runs.push_back(values);
        }
        EXPECT_EQ(runs[1], runs[0]);
        EXPECT_EQ(runs[2], runs[0]);
    }
}

}  // namespace
