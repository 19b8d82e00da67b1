/*
 * Loads compiled model bundles and checks them against JSON cases from readCases, where each case
 * holds named inputs and outputs and the file holds one shared tolerance. inputsOf turns a case's
 * inputs into a feature provider, and expectOutputs checks each expected output's shape and data
 * against a prediction. expectMatchesPyTorch runs every case of one bundle through those two
 * helpers. The other tests cover description contents, per-state stepping, function choice,
 * concurrent prediction, output backings that alias an input, strided inputs and the op trace
 * hook. That hook is process-wide, so the test that installs it removes it before making any
 * assertion.
 */
#include "platform/ml/MLModel.hpp"
#include "platform/ml/mil/Plan.hpp"

#include "ProgramCases.hpp"
#include "ProgramTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace platform::ml;
using nlohmann::json;

namespace {

using programtest::arrayOf;
using programtest::readCases;

// Each key of the case's "inputs" object becomes a feature name, with arrayOf building its
// multi-array, so input names must match the model's input names exactly.
MLDictionaryFeatureProvider inputsOf(const json& testCase) {
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays;
    for (const auto& [name, value] : testCase["inputs"].items()) arrays[name] = arrayOf(value);
    return MLDictionaryFeatureProvider(multiArrayFeatures(arrays));
}

// The bound is relative but never below tolerance itself: with expected data {0.5, -3} and
// tolerance 1e-4, scale is 3 and each element may be off by 3e-4.
void expectOutputs(const MLFeatureProvider& outputs, const json& testCase, double tolerance) {
    for (const auto& [name, expected] : testCase["outputs"].items()) {
        SCOPED_TRACE(name);
        auto value = outputs.featureValue(name);
        // ASSERT returns from this helper, so a missing or non-array output skips the dereference
        // below and any remaining outputs of this case.
        ASSERT_TRUE(value && value->multiArrayValue());
        const MLMultiArray& actual = *value->multiArrayValue();
        // Shapes must match exactly before elements are compared, because the loop below reads the
        // actual array by flat index.
        ASSERT_EQ(actual.shape(), expected["shape"].get<MLShape>());
        double scale = 1.0;
        // Starting at 1.0 keeps expected data made only of tiny values from shrinking the allowed
        // error towards zero.
        for (const auto& v : expected["data"]) scale = std::max(scale, std::fabs(v.get<double>()));
        for (std::size_t i = 0; i < expected["data"].size(); ++i) {
            EXPECT_NEAR(actual.value(static_cast<std::int64_t>(i)), expected["data"][i].get<double>(), tolerance * scale) << "element " << i;
        }
    }
}

void expectMatchesPyTorch(const std::string& name) {
    SCOPED_TRACE(name);
    const json cases = readCases(name);
    auto model = MLModel::load(programtest::bundles() / (name + ".mlmodelc"));
    // An empty case list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases["cases"].empty());
    for (const auto& testCase : cases["cases"]) {
        expectOutputs(*model->prediction(inputsOf(testCase)), testCase, cases["tolerance"].get<double>());
    }
}

TEST(ProgramModelTest, StatelessBundlesMatchPyTorch) {
    for (const char* name : {"mlp_v13", "mlp_v10", "embedding"}) expectMatchesPyTorch(name);
}

TEST(ProgramModelTest, DescriptionComesFromTheBundleAndTheProgram) {
    auto model = MLModel::load(programtest::bundles() / "embedding.mlmodelc");
    const MLModelDescription& description = model->modelDescription();
    const auto& tokens = *description.inputDescriptionsByName.at("tokens").multiArrayConstraint;
    EXPECT_EQ(tokens.dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(tokens.shape, (MLShape{1, 5}));
    // The constraint carries one size range per dim, and the second dim of "tokens" may grow to 16
    // even though the default shape is {1, 5}.
    ASSERT_EQ(tokens.sizeRanges.size(), 2u);
    EXPECT_EQ(tokens.sizeRanges[1].upperBound, 16);
    // The description leaves output shapes out: the program's types fill them in,
    // with open ranges for unknown dims.
    const auto& best = *description.outputDescriptionsByName.at("best").multiArrayConstraint;
    EXPECT_EQ(best.shape, (MLShape{1}));
    EXPECT_EQ(best.dataType, MLMultiArrayDataType::int32);
    auto mlp = MLModel::load(programtest::bundles() / "mlp_v13.mlmodelc");
    // Metadata is read from the bundle and stored as strings, so the class count compares as "4",
    // not 4.
    EXPECT_EQ(mlp->modelDescription().metadata.at("classes"), "4");
}

TEST(ProgramModelTest, StateStepMatchesPyTorchAndStatesStayApart) {
    const json cases = readCases("kv_cache");
    auto model = MLModel::load(programtest::bundles() / "kv_cache.mlmodelc");
    ASSERT_EQ(model->modelDescription().stateDescriptionsByName.at("k_cache").multiArrayConstraint->dataType,
              MLMultiArrayDataType::float16);
    // The first state runs all cases in file order, so each step sees the cache left by the
    // previous one; the second state stays untouched until the check below.
    auto first = model->makeState();
    auto second = model->makeState();
    for (const auto& testCase : cases["cases"]) {
        expectOutputs(*model->prediction(inputsOf(testCase), *first), testCase, cases["tolerance"].get<double>());
    }
    // A fresh state sees only its own first step.
    expectOutputs(*model->prediction(inputsOf(cases["cases"][0]), *second), cases["cases"][0], cases["tolerance"].get<double>());
    // A model that has states cannot be run without one, and the call is expected to throw
    // MLError.
    EXPECT_THROW(model->prediction(inputsOf(cases["cases"][0])), MLError);
}

TEST(ProgramModelTest, FunctionsShareWeightsAndAreChosenByName) {
    const json cases = readCases("two_functions");
    for (const auto& testCase : cases["cases"]) {
        MLModelConfiguration configuration;
        // Each case names the function to load, and every case reloads the bundle with that name.
        configuration.functionName = testCase["function"].get<std::string>();
        auto model = MLModel::load(programtest::bundles() / "two_functions.mlmodelc", configuration);
        expectOutputs(*model->prediction(inputsOf(testCase)), testCase, cases["tolerance"].get<double>());
    }
    auto fallback = MLModel::load(programtest::bundles() / "two_functions.mlmodelc");
    // With no function name set, loading still succeeds and its description includes the output
    // "y".
    EXPECT_EQ(fallback->modelDescription().outputDescriptionsByName.count("y"), 1u);
    MLModelConfiguration unknown;
    unknown.functionName = "third";
    // try/catch is used instead of EXPECT_THROW so that the error's code can be checked as well.
    try {
        MLModel::load(programtest::bundles() / "two_functions.mlmodelc", unknown);
        ADD_FAILURE();
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLError::Code::unknownFunction);
    }
}

TEST(ProgramModelTest, FourThreadsOnOneModelAgree) {
    const json cases = readCases("mlp_v13");
    auto model = MLModel::load(programtest::bundles() / "mlp_v13.mlmodelc");
    // One provider is shared by all four threads, which only read it.
    const auto inputs = inputsOf(cases["cases"][0]);
    std::vector<std::vector<double>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        // Each thread writes only its own slot of results, so no lock is needed; only the last of
        // its 20 rounds remains there.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                auto out = model->prediction(inputs)->featureValue("probs")->multiArrayValue();
                results[t].clear();
                for (std::int64_t i = 0; i < out->count(); ++i) results[t].push_back(out->value(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Equality is exact, not within a tolerance: every concurrent run on one model must give the
    // same bits.
    for (std::size_t t = 1; t < 4; ++t) EXPECT_EQ(results[t], results[0]);
}

TEST(ProgramModelTest, AnOutputBackingThatIsAlsoAnInputWorks) {
    testsupport::TemporaryFolder folder;
    // The bundle is copied so its program can be replaced without changing the shared fixture.
    fs::copy(programtest::bundles() / "two_functions.mlmodelc", folder / "m.mlmodelc", fs::copy_options::recursive);
    // h_out = relu(h_in W^T) with W 5x4 cannot alias; use a square program instead.
    folder.write("m.mlmodelc/model.mil", R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 3]> h) {
            tensor<fp32, [1, 3]> r = reverse(x = h, axes = tensor<int32, [1]>([-1]))[name = string("r")];
            tensor<fp32, [1, 3]> y = add(x = r, y = h)[name = string("y")];
            tensor<fp32, [1, 3]> z = mul(x = r, y = fp32(2))[name = string("z")];
        } -> (y, z);
}
)");
    folder.write("m.mlmodelc/coremldata.bin", "");
    auto model = MLModel::load(folder / "m.mlmodelc");
    auto h = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 3; ++i) h->setValue(i, i + 1);
    MLPredictionOptions options;
    // h is both the input and the backing for z. With h = [1, 2, 3], r = [3, 2, 1] and z = 2r =
    // [6, 4, 2] is written into h's storage.
    options.outputBackings["z"] = h;
    auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"h", h}})), options);
    // The returned feature must be the very array given as the backing, not a copy.
    EXPECT_EQ(out->featureValue("z")->multiArrayValue(), h);
    // Reading h's raw buffer as fp32 [3] shows that z's values reached the caller's storage.
    EXPECT_EQ(programtest::values(platform::ml::mil::Tensor::borrow(platform::ml::mil::DType::fp32, {3}, nullptr, h->dataPointer())),
              (std::vector<double>{6, 4, 2}));
    const auto& y = *out->featureValue("y")->multiArrayValue();
    // y = r + h is [4, 4, 4] only if it was computed from h's values before z was written into h.
    EXPECT_EQ((std::vector<double>{y.value(0), y.value(1), y.value(2)}), (std::vector<double>{4, 4, 4}));
}

TEST(ProgramModelTest, InputsAreReadThroughTheirStrides) {
    const json cases = readCases("mlp_v13");
    auto model = MLModel::load(programtest::bundles() / "mlp_v13.mlmodelc");
    const auto dense = arrayOf(cases["cases"][0]["inputs"]["x"]);
    auto wide = MLMultiArray::make({2, 12}, MLMultiArrayDataType::float32);
    // The view has shape 2x6 with strides {12, 2}, so logical element (r, c) sits at offset 12r +
    // 2c of wide; flat index 7 is (1, 1), at offset 14.
    auto strided = MLMultiArray::view(wide, 0, {2, 6}, {12, 2});
    for (std::int64_t i = 0; i < 12; ++i) strided->setValue(i, dense->value(i));
    // Outputs match the dense case only if the model reads x through its strides instead of as a
    // packed buffer.
    auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", strided}})));
    expectOutputs(*out, cases["cases"][0], cases["tolerance"].get<double>());
}

TEST(ProgramModelTest, OpTraceSeesEveryOp) {
    const json cases = readCases("mlp_v13");
    auto model = MLModel::load(programtest::bundles() / "mlp_v13.mlmodelc");
    std::vector<std::string> seen;
    platform::ml::mil::setOpTraceHook([&](const platform::ml::mil::OpTrace& trace) { seen.push_back(trace.step.type); });
    model->prediction(inputsOf(cases["cases"][0]));
    // The hook is cleared before any assertion can return early, so a later test never calls a
    // lambda whose captured vector has gone away.
    platform::ml::mil::setOpTraceHook(nullptr);
    // Every op of the program is reported exactly once, in program order.
    EXPECT_EQ(seen, (std::vector<std::string>{"linear", "gelu", "linear", "softmax"}));
}

}  // namespace
