/*
 * Loads compiled model bundles from temporary folders through MLModel::load and checks that each
 * malformed, unsupported or oversized bundle is refused with an MLError whose code and text say
 * where the bundle goes wrong. Failures that only a prediction can find must surface as
 * predictionFailed. Helpers assemble program text and bundle files: weightProgram reads a 2x2 fp32
 * weight from a blob, and compiledDataPrefix cuts and patches the bundled mlp_v13 coremldata.bin.
 * A table test wraps load and prediction in HeapPeak under both the fast and the reference
 * kernels, so hostile programs must fail without allocating the tensors they describe.
 */
#include "platform/ml/MLModel.hpp"

#include "ProgramTestSupport.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;
using namespace platform::ml;

namespace {

// Builds a program whose weight w, fp32 [2, 2] or 16 bytes, is read from the blob at `path` and
// `offset`; the offset is spliced in as text, so cases can pass values at the very top of the
// 64-bit range.
std::string weightProgram(const std::string& path, const std::string& offset = "64") {
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [2]> x) {\n"
           "            tensor<fp32, [2, 2]> w = const()[val = tensor<fp32, [2, 2]>(BLOBFILE(path = string(\"" + path +
           "\"), offset = uint64(" + offset + ")))];\n"
           "            tensor<fp32, [2]> y = linear(x = x, weight = w);\n        } -> (y);\n}\n";
}

// The first bytes of a compiled bundle's coremldata.bin; `payloadLength`
// replaces the length of the description that follows.
std::string compiledDataPrefix(std::size_t bytes, std::optional<std::uint64_t> payloadLength = std::nullopt) {
    // Reads the whole of mlp_v13's coremldata.bin before any patch or cut.
    std::ifstream file(programtest::bundles() / "mlp_v13.mlmodelc" / "coremldata.bin", std::ios::binary);
    std::string data(std::istreambuf_iterator<char>(file), {});
    // Copies the 8 bytes of the length in host byte order at offset 75, before truncating, so the
    // patch stays in the result only when `bytes` exceeds 83.
    if (payloadLength) std::memcpy(data.data() + 75, &*payloadLength, sizeof *payloadLength);
    return data.substr(0, bytes);
}

// A valid program, so cases that pair it with a damaged coremldata.bin can fail only because of
// the description.
const std::string kReluProgram =
    "program(1.3) { func main<ios17>(tensor<fp32, [2]> x) { tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")]; } -> (y); }";

// One bundle to be refused: its files by path relative to the bundle, the expected error code and
// a fragment of the message.
struct BadBundle {
    const char* what;
    std::map<std::string, std::string> files;
    MLError::Code code;
    std::string message;  // a part of the error's sentence
};

TEST(ProgramBundleTest, BadBundlesAreRefusedWithTheirPlace) {
    // The real weight file of mlp_v13, reused so that weight cases fail on path, record size or
    // offset rather than on a missing file.
    const std::string weights = [] {
        std::ifstream file(programtest::bundles() / "mlp_v13.mlmodelc" / "weights" / "weight.bin", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }();
    // At offset 64 the mlp_v13 weight file holds a 192-byte record while w needs 2 x 2 x 4 = 16
    // bytes; [1048576, 1025] in fp32 needs 1048576 x 1025 x 4 = 4299161600 bytes; the offsets 2^64
    // - 1 and 2^63 lie past the end, where adding a record's size would wrap an unsigned or
    // overflow a signed 64-bit integer; 4611686018427387904 is 2^62.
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
        {"weight offset off the grid", {{"model.mil", weightProgram("@model_path/weights/weight.bin", "65")}, {"weights/weight.bin", weights}},
         MLError::Code::invalidBundle, "off a 64-byte boundary"},
        {"no functions", {{"model.mil", "program(1.3) { }"}}, MLError::Code::invalidBundle, "without functions"},
        {"unknown opset", {{"model.mil", "program(1.3) { func main<tvos9>() { } -> (); }"}}, MLError::Code::invalidBundle, "unknown opset"},
        {"a weight over 4 GiB", {{"model.mil", "program(1.3) { func main<ios17>() { tensor<fp32, [1]> y = const()[val = tensor<fp32, [1048576, 1025]>(BLOBFILE(path = string(\"@model_path/w.bin\"), offset = uint64(64)))]; } -> (y); }"}, {"w.bin", weights}},
         MLError::Code::invalidBundle, "needs 4299161600"},
        {"weight offset of 2^64 - 1", {{"model.mil", weightProgram("@model_path/weights/weight.bin", "18446744073709551615")}, {"weights/weight.bin", weights}},
         MLError::Code::invalidBundle, "record at offset 18446744073709551615 lies outside the file"},
        {"weight offset of 2^63", {{"model.mil", weightProgram("@model_path/weights/weight.bin", "9223372036854775808")}, {"weights/weight.bin", weights}},
         MLError::Code::invalidBundle, "record at offset 9223372036854775808 lies outside the file"},
        {"description truncated to 40 bytes", {{"model.mil", kReluProgram}, {"coremldata.bin", compiledDataPrefix(40)}},
         MLError::Code::invalidBundle, "has an unreadable description: coremldata.bin is truncated"},
        {"description of 2^62 bytes", {{"model.mil", kReluProgram}, {"coremldata.bin", compiledDataPrefix(4096, std::uint64_t{1} << 62)}},
         MLError::Code::invalidBundle, "coremldata.bin holds a description of 4611686018427387904 bytes past its end"},
        {"description that is no container", {{"model.mil", kReluProgram}, {"coremldata.bin", "not a container at all"}},
         MLError::Code::invalidBundle, "coremldata.bin is truncated"},
        {"malformed description message", {{"model.mil", kReluProgram}, {"coremldata.bin", programtest::compiledData("\xff\xff")}},
         MLError::Code::invalidBundle, "coremldata.bin holds a malformed description"},
    };
    for (const BadBundle& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TemporaryFolder folder;
        // Every bundle first gets an empty coremldata.bin; cases that list coremldata.bin
        // overwrite it with their own bytes, and an empty one leaves the program's signature to
        // describe the model.
        folder.write("m.mlmodelc/coremldata.bin", "");
        for (const auto& [name, content] : c.files) folder.write(fs::path("m.mlmodelc") / name, content);
        try {
            // Any load that returns instead of throwing counts as a test failure.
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
    // The weight files stay intact; only the path to them now runs through a directory link that
    // leaves the bundle, which load must detect.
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
    // Index 2 lies inside x's axis of 3, so the first prediction succeeds; 3 is one past the end.
    i->setValue(0, 2);
    EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", x}, {"i", i}}))));
    i->setValue(0, 3);
    // An index outside the axis under validate_indices.
    try {
        model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", x}, {"i", i}})));
        ADD_FAILURE() << "predicted";
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLError::Code::predictionFailed);
        // The text carries the op's file, line and column, its name and type, then the index and
        // the axis size.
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
    // fill's shape [2^20, 1025] in fp32 needs 1048576 x 1025 x 4 = 4299161600 bytes, just above 4
    // GiB = 4294967296, so the prediction must refuse it rather than allocate.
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

// A one-function program over `params` whose body makes "y".
std::string program(const std::string& body, const std::string& params) {
    // The body must define y, since the function returns y.
    return "program(1.3)\n{\n    func main<ios17>(" + params + ") {\n" + body + "\n        } -> (y);\n}\n";
}

// With a rank-2 input the two amounts apply to the last axis, so "0, N" grows 640 columns to 640 +
// N, as the expected shapes below show.
std::string padBody(const std::string& declared, const std::string& amounts, const std::string& mode) {
    return "            tensor<fp32, " + declared + "> y = pad(x = x, pad = tensor<int32, [2]>([" + amounts + "]), mode = string(\"" + mode +
           "\"))[name = string(\"p\")];";
}

// Zeros for every input the model declares.
MLDictionaryFeatureProvider zeroInputs(const MLModel& model) {
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays;
    // Shape and data type come from each input's multiArrayConstraint, so the inputs fit whatever
    // the loaded model declares.
    for (const auto& [name, feature] : model.modelDescription().inputDescriptionsByName) {
        arrays[name] = MLMultiArray::make(feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType);
    }
    return MLDictionaryFeatureProvider(multiArrayFeatures(arrays));
}

// One hostile program with the fragment of its expected prediction error and separate heap
// ceilings for load and prediction.
struct HostileProgram {
    const char* what;
    std::string program;
    std::optional<std::string> failure;  // a part of the prediction's error; none: it predicts
    std::int64_t loadPeak;               // the most heap the load may hold at once
    std::int64_t predictionPeak;         // and the prediction
};

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

TEST(ProgramBundleTest, HostileProgramsFailAtOnceWithinTheirMemory) {
    // The ceilings below mean something only while heap use is being measured.
    ASSERT_TRUE(testsupport::HeapPeak::measuring());
    const std::string wide = "tensor<fp32, [4, 640]> x";
    const std::string row = "tensor<fp32, [1, 640]> x";
    // 4 MiB of semicolons inside a comment after the closing brace; the first case's load must
    // stay under 32 MiB, eight times the text.
    const std::string semicolons = "// " + std::string(4 * kMiB, ';') + "\n";
    // i is 1000000 int32 fives (4000000 bytes) and c is 3x16; gathering i from c would make a
    // 1000000x16 fp32 tensor of 64000000 bytes, but index 5 is outside c's axis of 3, so the fold
    // fails at load.
    const std::string failedFold =
        "            tensor<int32, [1000000]> i = fill(shape = tensor<int32, [1]>([1000000]), value = int32(5))[name = string(\"i\")];\n"
        "            tensor<fp32, [3, 16]> c = fill(shape = tensor<int32, [2]>([3, 16]), value = fp32(1))[name = string(\"c\")];\n"
        "            tensor<fp32, [1000000, 16]> y = gather(x = c, indices = i, validate_indices = bool(true))[name = string(\"g\")];";
    // 640 + 2147483647 = 2147484287, past the int32 range, and [4, 1000000640] in fp32 is
    // 16000010240 bytes; the declared-shape case's 100000640 fp32 values take 400002560 bytes,
    // above its 100 MiB ceiling, so the mismatch must be found without holding the padded tensor;
    // the failed fold may use 256 MiB at load, but the prediction must report the index error
    // under 16 MiB.
    const std::vector<HostileProgram> cases = {
        {"a comment of semicolons after the program",
         program("            tensor<fp32, [4, 640]> y = relu(x = x)[name = string(\"y\")];", wide) + semicolons, std::nullopt,
         8 * 4 * kMiB, 100 * kMiB},
        {"constant pad of a billion", program(padBody("[4, ?]", "0, 1000000000", "constant"), wide),
         "'p' (pad): a tensor of shape [4, 1000000640] would exceed 4 GiB", 100 * kMiB, 100 * kMiB},
        {"replicate pad of a billion", program(padBody("[4, ?]", "0, 1000000000", "replicate"), wide),
         "'p' (pad): a tensor of shape [4, 1000000640] would exceed 4 GiB", 100 * kMiB, 100 * kMiB},
        {"constant pad of 2^31 - 1", program(padBody("[4, ?]", "0, 2147483647", "constant"), wide),
         "'p' (pad): a tensor of shape [4, 2147484287] would exceed 4 GiB", 100 * kMiB, 100 * kMiB},
        {"replicate pad of 2^31 - 1", program(padBody("[1, ?]", "0, 2147483647", "replicate"), row),
         "'p' (pad): a tensor of shape [1, 2147484287] would exceed 4 GiB", 100 * kMiB, 100 * kMiB},
        {"pad past its declared shape", program(padBody("[1, 640]", "0, 100000000", "constant"), row),
         "'p' (pad): output 0 is fp32 [1, 100000640] but is declared tensor<fp32, [1, 640]>", 100 * kMiB, 100 * kMiB},
        {"constant op that fails as it is folded", program(failedFold, "tensor<fp32, [1]> x"),
         "'g' (gather): index 5 is outside an axis of 3", 256 * kMiB, 16 * kMiB},
    };
    // Every case runs with the fast kernels and then again with the reference kernels.
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference kernels" : "fast kernels");
        platform::ml::mil::setReferenceKernels(reference);
        for (const HostileProgram& c : cases) {
            SCOPED_TRACE(c.what);
            testsupport::TemporaryFolder folder;
            folder.write("m.mlmodelc/coremldata.bin", "");
            folder.write("m.mlmodelc/model.mil", c.program);
            std::shared_ptr<MLModel> model;
            {
                // The load peak is measured in its own scope, so it ends before the inputs are
                // built and the prediction's measure begins.
                testsupport::HeapPeak peak;
                model = MLModel::load(folder / "m.mlmodelc");
                // Load must succeed even for the failed fold, because the model is used below.
                EXPECT_LT(peak.bytes(), c.loadPeak);
            }
            const MLDictionaryFeatureProvider inputs = zeroInputs(*model);
            testsupport::HeapPeak peak;
            try {
                model->prediction(inputs);
                EXPECT_FALSE(c.failure) << "predicted";
            } catch (const MLError& error) {
                EXPECT_EQ(error.code(), MLError::Code::predictionFailed);
                EXPECT_NE(std::string(error.what()).find(c.failure.value_or("predicts")), std::string::npos) << error.what();
            }
            EXPECT_LT(peak.bytes(), c.predictionPeak);
        }
    }
    // Restores the fast kernels so later tests do not inherit the reference setting.
    platform::ml::mil::setReferenceKernels(false);
}

}  // namespace
