#include "platform/ml/MLModel.hpp"

#include "ProgramTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace platform::ml;

namespace {

std::string weightProgram(const std::string& path, int offset = 64) {
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [2]> x) {\n"
           "            tensor<fp32, [2, 2]> w = const()[val = tensor<fp32, [2, 2]>(BLOBFILE(path = string(\"" + path +
           "\"), offset = uint64(" + std::to_string(offset) + ")))];\n"
           "            tensor<fp32, [2]> y = linear(x = x, weight = w);\n        } -> (y);\n}\n";
}

struct BadBundle {
    const char* what;
    std::map<std::string, std::string> files;
    MLError::Code code;
    std::string message;  // a part of the error's sentence
};

TEST(ProgramBundleTest, BadBundlesAreRefusedWithTheirPlace) {
    const std::string weights = [] {
        std::ifstream file(programtest::bundles() / "mlp_v13.mlmodelc" / "weights" / "weight.bin", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    const std::vector<BadBundle> cases = {
        {"malformed text", {{"model.mil", "program(1.3) { func main<ios17>() { y = ; } -> (y); }"}}, MLError::Code::invalidBundle,
         "model.mil:1:37: unknown type 'y'"},
        {"undefined name", {{"model.mil", "program(1.3) { func main<ios17>() { tensor<fp32, [1]> y = relu(x = q); } -> (y); }"}},
         MLError::Code::invalidBundle, "model.mil:1:68: 'q' is not defined"},
        {"unknown ops listed at once",
         {{"model.mil", "program(1.3) { func main<ios17>(tensor<fp32, [1]> x) { tensor<fp32, [1]> a = frob(x = x); "
                        "tensor<fp32, [1]> y = warp(x = a); tensor<fp32, [1]> z = frob(x = y); } -> (z); }"}},
         MLError::Code::unsupportedModel, "ios17.frob, ios17.warp"},
        {"neural network bundle", {{"model.espresso.net", "{}"}}, MLError::Code::unsupportedModel, "neural network"},
        {"pipeline bundle", {{"model0/model.mil", "program(1.3) { }"}}, MLError::Code::unsupportedModel, "pipeline"},
        {"weight path leaves the bundle", {{"model.mil", weightProgram("@model_path/../weights/weight.bin")}, {"weights/weight.bin", weights}},
         MLError::Code::invalidBundle, "model.mil:4:38: the weight file \"@model_path/../weights/weight.bin\" lies outside the bundle"},
        {"absolute weight path", {{"model.mil", weightProgram("/etc/passwd")}}, MLError::Code::invalidBundle, "not under @model_path"},
        {"missing weight file", {{"model.mil", weightProgram("@model_path/weights/none.bin")}}, MLError::Code::invalidBundle, "is missing"},
        {"weight record of another size", {{"model.mil", weightProgram("@model_path/weights/weight.bin")}, {"weights/weight.bin", weights}},
         MLError::Code::invalidBundle, "weights/weight.bin: record at offset 64 holds 192 bytes but fp32 [2, 2] needs 16"},
        {"weight offset off the grid", {{"model.mil", weightProgram("@model_path/weights/weight.bin", 65)}, {"weights/weight.bin", weights}},
         MLError::Code::invalidBundle, "off a 64-byte boundary"},
        {"no functions", {{"model.mil", "program(1.3) { }"}}, MLError::Code::invalidBundle, "without functions"},
        {"unknown opset", {{"model.mil", "program(1.3) { func main<tvos9>() { } -> (); }"}}, MLError::Code::invalidBundle, "unknown opset"},
        {"a weight over 4 GiB", {{"model.mil", "program(1.3) { func main<ios17>() { tensor<fp32, [1]> y = const()[val = tensor<fp32, [1048576, 1025]>(BLOBFILE(path = string(\"@model_path/w.bin\"), offset = uint64(64)))]; } -> (y); }"}, {"w.bin", weights}},
         MLError::Code::invalidBundle, "needs 4299161600"},
    };
    for (const BadBundle& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TemporaryFolder folder;
        folder.write("m.mlmodelc/coremldata.bin", "");
        for (const auto& [name, content] : c.files) folder.write(fs::path("m.mlmodelc") / name, content);
        try {
            MLModel::load(folder / "m.mlmodelc");
            ADD_FAILURE() << "loaded";
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(ProgramBundleTest, ALinkOutOfTheBundleIsRefused) {
    testsupport::TemporaryFolder folder;
    fs::copy(programtest::bundles() / "mlp_v13.mlmodelc", folder / "m.mlmodelc", fs::copy_options::recursive);
    fs::rename(folder / "m.mlmodelc" / "weights", folder / "outside");
    fs::create_directory_symlink(folder / "outside", folder / "m.mlmodelc" / "weights");
    try {
        MLModel::load(folder / "m.mlmodelc");
        ADD_FAILURE() << "loaded";
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLError::Code::invalidBundle);
        EXPECT_NE(std::string(error.what()).find("leads out of the bundle"), std::string::npos) << error.what();
    }
}

TEST(ProgramBundleTest, RunTimeContradictionsFailThePrediction) {
    testsupport::TemporaryFolder folder;
    folder.write("m.mlmodelc/coremldata.bin", "");
    folder.write("m.mlmodelc/model.mil", R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [3]> x, tensor<int32, [1]> i) {
            tensor<fp32, [1]> y = gather(x = x, indices = i, validate_indices = bool(true))[name = string("pick")];
        } -> (y);
}
)");
    auto model = MLModel::load(folder / "m.mlmodelc");
    auto x = MLMultiArray::make({3}, MLMultiArrayDataType::float32);
    auto i = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    i->setValue(0, 2);
    EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", x}, {"i", i}}))));
    i->setValue(0, 3);
    // An index outside the axis under validate_indices.
    try {
        model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", x}, {"i", i}})));
        ADD_FAILURE() << "predicted";
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLError::Code::predictionFailed);
        EXPECT_NE(std::string(error.what()).find("model.mil:4:35: 'pick' (gather): index 3 is outside an axis of 3"), std::string::npos)
            << error.what();
    }
}

TEST(ProgramBundleTest, ATensorOver4GiBFailsThePrediction) {
    testsupport::TemporaryFolder folder;
    folder.write("m.mlmodelc/coremldata.bin", "");
    folder.write("m.mlmodelc/model.mil", R"(program(1.3)
{
    func main<ios17>(tensor<int32, [2]> n) {
            tensor<fp32, [?, ?]> y = fill(shape = n, value = fp32(1))[name = string("big")];
        } -> (y);
}
)");
    auto model = MLModel::load(folder / "m.mlmodelc");
    auto n = MLMultiArray::make({2}, MLMultiArrayDataType::int32);
    n->setValue(0, 1 << 20);
    n->setValue(1, 1025);
    try {
        model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"n", n}})));
        ADD_FAILURE() << "predicted";
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLError::Code::predictionFailed);
        EXPECT_NE(std::string(error.what()).find("would exceed 4 GiB"), std::string::npos) << error.what();
    }
}

}  // namespace
