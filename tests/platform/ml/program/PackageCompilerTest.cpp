/*
 * Tests MLModel::compileModel on .mlpackage folders written into a temporary folder. Each compiled
 * bundle is checked against one written directly from the decoded spec: the printed program in
 * model.mil, the writeCompiledData output in coremldata.bin, and the weight file copied byte for
 * byte. The fixture points XDG_RUNTIME_DIR at its own folder, where compiled bundles appear, so a
 * refused package can be shown to leave nothing there. Committed packages are also compiled, and
 * their predictions are compared with the directly written bundles and the outputs recorded in
 * their JSON files.
 */
#include "platform/foundation/Environment.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/mil/CompiledData.hpp"
#include "platform/ml/mil/ModelSpec.hpp"
#include "platform/ml/mil/Parser.hpp"
#include "platform/ml/mil/Printer.hpp"

#include "ModelProtoBuilder.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace modelproto;
using nlohmann::json;
using platform::ml::MLError;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;

namespace {

// Reads the whole file as raw bytes, in binary mode so nothing is translated.
std::string readAll(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// Item A1 is the root model and B2 the weights folder; writePackage puts the files at the paths
// these entries give, under Data/.
const std::string kManifest = R"({"fileFormatVersion": "1.0.0", "itemInfoEntries": {
  "A1": {"author": "com.apple.CoreML", "description": "CoreML Model Specification", "name": "model.mlmodel", "path": "com.apple.CoreML/model.mlmodel"},
  "B2": {"author": "com.apple.CoreML", "description": "CoreML Model Weights", "name": "weights", "path": "com.apple.CoreML/weights"}},
  "rootModelIdentifier": "A1"})";

// One fp32 record of [[1, 2], [3, 4]] at offset 64.
std::string weightFile() {
    // A 64-byte file header comes first, then a 64-byte record header at offset 64, the offset the
    // blob values use. The four floats follow at byte 128. The record's two uint64s at its byte 8
    // equal the data's byte size, 16, and its start, 128.
    std::string out(64, '\0');
    const std::uint32_t header[] = {1, 2};
    std::memcpy(out.data(), header, sizeof header);
    std::string record(64, '\0');
    const std::uint32_t tag[] = {0xDEADBEEF, 2};
    const std::uint64_t sizes[] = {16, 128};
    std::memcpy(record.data(), tag, sizeof tag);
    std::memcpy(record.data() + 8, sizes, sizeof sizes);
    const float values[] = {1, 2, 3, 4};
    return out + record + std::string(reinterpret_cast<const char*>(values), sizeof values);
}

platform::ml::mil::ModelSpec decode(const std::string& bytes) {
    return platform::ml::mil::decodeModelSpec({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Input x goes in field 1 and output y in field 10; inputCode changes only the input's type code,
// which one case uses to mismatch the program's fp32 input.
std::string linearDescription(std::int64_t inputCode = 65568) {
    return fieldBytes(1, feature("x", inputCode, {2})) + fieldBytes(10, feature("y", 65568, {2}));
}

// y = w x with w from the weight file, in each function; the fields vary it.
struct LinearModel {
    // Path the const w loads from at offset 64; one case points it outside the package.
    std::string weightPath = "@model_path/weights/weight.bin";
    std::string description = linearDescription();
    // Name the function returns; one case sets it to a name nothing defines.
    std::string returned = "y";
    // When non-empty, body adds a true p and a cond over exactly these blocks with the single
    // output z.
    std::vector<std::string> condBlocks = {};
    std::vector<std::pair<std::string, std::string>> functions = {{"main", "x"}};  // name, input

    // Builds one body per function entry, in order, all in a format-version 7 model sharing the
    // one description.
    std::string bytes() const {
        std::vector<std::pair<std::string, std::string>> bodies;
        for (const auto& [name, input] : functions) bodies.emplace_back(name, body(input));
        return model(7, description, program(bodies));
    }

    // The function takes `input` and computes y = linear(w, input); the output is named y whatever
    // the input is called.
    std::string body(const std::string& input) const {
        const std::string f32x2 = tensorType(kFp32, {2});
        std::vector<Op> ops = {
            {"const", {}, {named("w", tensorType(kFp32, {2, 2}))}, {}, {{"val", blobValue(tensorType(kFp32, {2, 2}), weightPath, 64)}}},
            {"linear", {{"weight", byName("w")}, {"x", byName(input)}}, {named("y", f32x2)}},
        };
        if (!condBlocks.empty()) {
            ops.push_back({"const", {}, {named("p", tensorType(kBool, {}))}, {}, {{"val", tensorValue(tensorType(kBool, {}), bools({1}))}}});
            ops.push_back({"cond", {{"pred", byName("p")}}, {named("z", f32x2)}, condBlocks});
        }
        return function({named(input, f32x2)}, "CoreML7", block({}, ops, {returned}));
    }
};

class PackageCompilerTest : public ::testing::Test {
protected:
    // Removing the old package first keeps files from an earlier case from carrying into the next.
    fs::path writePackage(const std::string& model, const std::string& manifest = kManifest) {
        const fs::path package = folder_ / "Linear.mlpackage";
        fs::remove_all(package);
        folder_.write("Linear.mlpackage/Manifest.json", manifest);
        folder_.write("Linear.mlpackage/Data/com.apple.CoreML/model.mlmodel", model);
        folder_.write("Linear.mlpackage/Data/com.apple.CoreML/weights/weight.bin", weightFile());
        return package;
    }

    // The bundle the compiler would write for `model`, written here directly.
    fs::path writeBundle(const std::string& model) {
        // The model must decode to a program, since spec.program is dereferenced;
        // writeCompiledData gets that program's function count.
        const auto spec = decode(model);
        const fs::path bundle = folder_ / "Direct.mlmodelc";
        fs::remove_all(bundle);
        folder_.write("Direct.mlmodelc/model.mil", printProgram(*spec.program));
        folder_.write("Direct.mlmodelc/coremldata.bin",
                      platform::ml::mil::writeCompiledData(spec.description, spec.formatVersion, spec.program->functions.size()));
        folder_.write("Direct.mlmodelc/weights/weight.bin", weightFile());
        return bundle;
    }

    // Only MLError counts as a refusal; any other exception escapes and fails the test.
    bool compiles(const std::string& model) {
        try {
            MLModel::compileModel(writePackage(model));
            return true;
        } catch (const MLError&) {
            return false;
        }
    }

    // Compiling `package` fails with `code` and a message holding `message`.
    static void expectRefused(const fs::path& package, MLError::Code code, const std::string& message) {
        try {
            MLModel::compileModel(package);
            ADD_FAILURE() << "compiled";
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }

    // Loading applies the loader's own checks, so writeBundle followed by loads tests the loader
    // without the compiler.
    static bool loads(const fs::path& bundle) {
        try {
            MLModel::load(bundle);
            return true;
        } catch (const MLError&) {
            return false;
        }
    }

    // Entries directly under the runtime folder, where compiled bundles appear; after a refused
    // compile this must be empty.
    std::vector<fs::path> compiledFolders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(runtime_.path())) found.push_back(entry.path());
        return found;
    }

    testsupport::TemporaryFolder folder_;
    testsupport::TemporaryFolder runtime_;
    // Declared after runtime_ so that folder exists before the variable is set; it is destroyed
    // first, so the old value comes back while the folder still exists.
    platform::foundation::ScopedEnvironment environment_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(PackageCompilerTest, CompiledBundleHoldsTheProgramTextWeightsAndDescription) {
    const std::string bytes = LinearModel().bytes();
    const fs::path package = writePackage(bytes);

    const fs::path bundle = MLModel::compileModel(package);

    const auto spec = decode(bytes);
    EXPECT_EQ(readAll(bundle / "model.mil"), printProgram(*spec.program));
    EXPECT_EQ(readAll(bundle / "weights" / "weight.bin"), weightFile());
    const std::string data = readAll(bundle / "coremldata.bin");
    const std::string description = linearDescription();
    // Checked first so the substr calls below always see full-length slices.
    ASSERT_GE(data.size(), 83 + description.size());
    EXPECT_EQ(data.substr(0, 4), std::string("\xF6\x01\0\0", 4));
    EXPECT_EQ(data.substr(83, description.size()), description);
    EXPECT_EQ(data.substr(36, 8), std::string("generic\x07"));

    auto x = platform::ml::MLMultiArray::make({2}, platform::ml::MLMultiArrayDataType::float32);
    x->setValue(0, 1);
    x->setValue(1, -1);
    // x = [1, -1] through w = [[1, 2], [3, 4]] gives 1 - 2 = -1 and 3 - 4 = -1.
    auto out = MLModel::load(bundle)->prediction(platform::ml::MLDictionaryFeatureProvider({{"x", platform::ml::MLFeatureValue(x)}}));
    const auto& y = *out->featureValue("y")->multiArrayValue();
    EXPECT_EQ(y.value(0), -1);
    EXPECT_EQ(y.value(1), -1);
}

// An entry without a name describes the function a load runs unless told
// another: the compiler checks it against the function the loader applies it to.
TEST_F(PackageCompilerTest, CompilerAndLoaderAgreeOnTheFunctionAnUnnamedEntryDescribes) {
    // Field 21 names other as the default function, so the unnamed entry then describes other
    // instead of main.
    const std::string otherByDefault = linearDescription() + fieldBytes(21, "other");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> functions;
        std::string description;
        bool valid;
    } cases[] = {
        {"the only function, not called main", {{"other", "x"}}, linearDescription(), true},
        {"main", {{"main", "x"}, {"other", "a"}}, linearDescription(), true},
        {"the default function", {{"main", "a"}, {"other", "x"}}, otherByDefault, true},
        {"main when another is the default", {{"main", "x"}, {"other", "a"}}, otherByDefault, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A function whose input is a does not match the description's x, so each case is valid
        // exactly when the function the entry applies to takes x; the compiler and loader must
        // agree every time.
        const std::string model = LinearModel{.description = c.description, .functions = c.functions}.bytes();
        EXPECT_EQ(compiles(model), c.valid);
        EXPECT_EQ(loads(writeBundle(model)), c.valid);
    }
}

TEST_F(PackageCompilerTest, BadPackagesLeaveNoBundleBehind) {
    // Replaces the first occurrence of from, which must appear in kManifest.
    auto manifestWith = [](const std::string& from, const std::string& to) {
        std::string text = kManifest;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Describes an input q, while every function takes x.
    const std::string undescribedInput = fieldBytes(1, feature("q", 65568, {2})) + fieldBytes(10, feature("y", 65568, {2}));
    const std::string good = LinearModel().bytes();
    // Prefix of model-level errors, naming the file inside the package.
    const std::string modelFile = "Data/com.apple.CoreML/model.mlmodel: ";
    // Each case gives a model, a manifest, the MLError code and a phrase. The cases cover broken
    // manifests, root paths leaving the package, truncated or empty protobuf, a neural network,
    // mismatched inputs, an undefined output, a one-block cond and a weight path climbing out. The
    // neural network is the only case coded unsupportedModel.
    const struct {
        const char* what;
        std::string model;
        std::string manifest;
        MLError::Code code;
        std::string message;
    } cases[] = {
        {"malformed manifest", good, "{\"rootModelIdentifier\": ", MLError::Code::invalidBundle, "Manifest.json: Manifest.json is not valid JSON"},
        {"manifest without a root", good, manifestWith("\"rootModelIdentifier\": \"A1\"", "\"other\": 1"), MLError::Code::invalidBundle,
         "names no root model"},
        {"root path outside", good, manifestWith("com.apple.CoreML/model.mlmodel", "../../etc/passwd"), MLError::Code::invalidBundle,
         "\"../../etc/passwd\" lies outside the package"},
        {"absolute root path", good, manifestWith("com.apple.CoreML/model.mlmodel", "/etc/passwd"), MLError::Code::invalidBundle,
         "lies outside the package"},
        {"root item missing", good, manifestWith("com.apple.CoreML/model.mlmodel", "com.apple.CoreML/none.mlmodel"), MLError::Code::invalidBundle,
         "Data/com.apple.CoreML/none.mlmodel: is missing"},
        {"bad protobuf", good.substr(0, 40), kManifest, MLError::Code::invalidBundle, modelFile + "a protobuf"},
        {"no model", fieldVarint(1, 7), kManifest, MLError::Code::invalidBundle, modelFile + "it holds no model"},
        {"neural network", fieldVarint(1, 4) + fieldBytes(500, ""), kManifest, MLError::Code::unsupportedModel, "holds a neural network"},
        {"input the program lacks", LinearModel{.description = undescribedInput}.bytes(), kManifest, MLError::Code::invalidBundle,
         modelFile + "the description names the input \"q\", which the program lacks"},
        {"input of another type", LinearModel{.description = linearDescription(131104)}.bytes(), kManifest, MLError::Code::invalidBundle,
         "another data type than the program's tensor<fp32, [2]>"},
        {"undefined output", LinearModel{.returned = "nope"}.bytes(), kManifest, MLError::Code::invalidBundle,
         "returns \"nope\", which is not defined"},
        {"cond with one block", LinearModel{.condBlocks = {block({}, {}, {"y"})}}.bytes(), kManifest, MLError::Code::invalidBundle,
         "z: cond's two blocks"},
        {"weights outside the package", LinearModel{.weightPath = "@model_path/../../Manifest.json"}.bytes(), kManifest,
         MLError::Code::invalidBundle, "lies outside the bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused(writePackage(c.model, c.manifest), c.code, c.message);
        // A refused compile must leave nothing in the runtime folder.
        EXPECT_TRUE(compiledFolders().empty());
    }
    // Done apart because writePackage always writes a manifest; removing it afterwards gives the
    // missing-manifest case.
    const fs::path withoutManifest = writePackage(good);
    fs::remove(withoutManifest / "Manifest.json");
    expectRefused(withoutManifest, MLError::Code::invalidBundle, "Manifest.json: is missing");
}

// Every output of every recorded case, in case order, from the bundle at `path`.
std::vector<std::vector<double>> predictions(const fs::path& path, const json& cases) {
    std::vector<std::vector<double>> results;
    // One model per function name, with empty meaning the default, loaded on first use. A model
    // with state descriptions gets one state, reused for all its cases, so a stateful model sees
    // its cases in order.
    std::map<std::string, std::shared_ptr<MLModel>> models;
    std::map<std::string, std::shared_ptr<platform::ml::MLState>> states;
    for (const json& c : cases["cases"]) {
        const std::string function = c.value("function", "");
        auto& model = models[function];
        if (!model) {
            platform::ml::MLModelConfiguration configuration;
            if (!function.empty()) configuration.functionName = function;
            model = MLModel::load(path, configuration);
            if (!model->modelDescription().stateDescriptionsByName.empty()) states[function] = model->makeState();
        }
        platform::ml::MLFeatureDictionary inputs;
        for (const auto& [name, value] : c["inputs"].items()) {
            // Any dtype other than int32 is read as float32.
            const auto type = value["dtype"] == "int32" ? platform::ml::MLMultiArrayDataType::int32 : platform::ml::MLMultiArrayDataType::float32;
            auto array = MLMultiArray::make(value["shape"].get<platform::ml::MLShape>(), type);
            for (std::size_t i = 0; i < value["data"].size(); ++i) array->setValue(static_cast<std::int64_t>(i), value["data"][i].get<double>());
            inputs.emplace(name, platform::ml::MLFeatureValue(array));
        }
        const platform::ml::MLDictionaryFeatureProvider provider(std::move(inputs));
        auto out = states.count(function) != 0 ? model->prediction(provider, *states[function]) : model->prediction(provider);
        // Each case pushes its outputs in items() order; the test walks items() the same way, so
        // the indices line up.
        for (const auto& [name, expected] : c["outputs"].items()) {
            const MLMultiArray& array = *out->featureValue(name)->multiArrayValue();
            std::vector<double> values;
            for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
            results.push_back(std::move(values));
        }
    }
    return results;
}

TEST_F(PackageCompilerTest, CommittedPackagesCompileToTheirDirectlyWrittenBundles) {
    int packages = 0;
    for (const auto& entry : fs::directory_iterator(programtest::bundles())) {
        if (entry.path().extension() != ".mlpackage") continue;
        ++packages;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const fs::path direct = programtest::bundles() / (name + ".mlmodelc");
        const fs::path compiled = MLModel::compileModel(entry.path());

        // The committed text is parsed and printed again, so only its content, not its layout,
        // must match the compiler's printed output.
        EXPECT_EQ(readAll(compiled / "model.mil"), printProgram(platform::ml::mil::parseProgram(readAll(direct / "model.mil"))));
        EXPECT_EQ(readAll(compiled / "coremldata.bin"), readAll(direct / "coremldata.bin"));
        // The other files are the referenced weight files, copied unchanged.
        for (const auto& file : fs::recursive_directory_iterator(compiled)) {
            const fs::path relative = fs::relative(file.path(), compiled);
            if (file.is_regular_file() && relative != "model.mil" && relative != "coremldata.bin") {
                EXPECT_EQ(readAll(file.path()), readAll(direct / relative)) << relative;
            }
        }
        std::ifstream file(programtest::bundles() / (name + ".json"));
        const json cases = json::parse(file);
        const auto results = predictions(compiled, cases);
        // Compiled and directly written bundles must give exactly equal outputs.
        EXPECT_EQ(results, predictions(direct, cases));
        // ... and both match the recorded PyTorch outputs.
        std::size_t index = 0;
        for (const json& c : cases["cases"]) {
            for (const auto& [output, expected] : c["outputs"].items()) {
                const auto data = expected["data"].get<std::vector<double>>();
                ASSERT_EQ(results.at(index).size(), data.size()) << output;
                // The allowed error scales with the largest magnitude, never below 1: for data
                // [0.5, -20] and tolerance 0.001, each element may be off by 0.02.
                double scale = 1;
                for (double value : data) scale = std::max(scale, std::fabs(value));
                for (std::size_t i = 0; i < data.size(); ++i) {
                    EXPECT_NEAR(results[index][i], data[i], cases["tolerance"].get<double>() * scale) << output << "[" << i << "]";
                }
                ++index;
            }
        }
        // Removes the compiled bundle's parent folder before the next package is compiled.
        fs::remove_all(compiled.parent_path());
    }
    // Fails when the folder holds no packages, so the loop cannot pass by running zero times.
    EXPECT_GT(packages, 0);
}

}  // namespace
