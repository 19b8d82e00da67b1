/*
 * Builds coremldata.bin descriptions by hand from protobuf field helpers, wraps them with
 * compiledData beside a model.mil in a temporary bundle, and checks how MLModel::load reconciles
 * the description with the program's signature. The tests cover optional inputs with defaults,
 * enumerated and ranged shapes, the signature standing in when coremldata.bin is empty, type
 * conversion at the boundary, states, several functions and metadata, and the refusal of
 * contradicting or unholdable descriptions. The last tests run zero-size inputs, states and
 * outputs, and check that a refused zero-size prediction leaves a caller's output backing as it
 * was.
 */
#include "platform/ml/MLModel.hpp"
#include "platform/ml/mil/CompiledData.hpp"

#include "ProgramTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::ml;
using namespace programtest;

namespace {

constexpr std::int64_t kFloat32 = 65568;
constexpr std::int64_t kFloat16 = 65552;

// An array type: the shape packed into field 1, the type code in field 2, then any extra fields,
// such as flexibility or a default, appended unchanged.
std::string arrayType(std::int64_t code, std::initializer_list<std::int64_t> shape, const std::string& extra = "") {
    return packedInts(1, shape) + fieldVarint(2, static_cast<std::uint64_t>(code)) + extra;
}

// A feature: its name in field 1 and its type in field 3, where the type wraps the array in field
// 5 and, for an optional feature, also sets field 1000 to 1.
std::string feature(const std::string& name, const std::string& array, bool optional = false) {
    std::string type = fieldBytes(5, array);
    if (optional) type += fieldVarint(1000, 1);
    return fieldBytes(1, name) + fieldBytes(3, type);
}

// A state nests its array two levels deeper, in field 1 inside field 8, within the type field 3.
std::string stateFeature(const std::string& name, const std::string& array) {
    return fieldBytes(1, name) + fieldBytes(3, fieldBytes(8, fieldBytes(1, array)));
}

std::string floatDefault(float value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    // The tag packs field 51 with wire type 5, protobuf's fixed 32-bit kind, followed by the
    // float's four bytes in host order.
    return varint((51 << 3) | 5) + bytes;
}

std::string range(std::int64_t lower, std::int64_t upper) {
    // Bounds are written as varints after a cast to uint64, so -1 becomes 2^64 - 1; the
    // unbounded-range case below passes -1 for an open upper end.
    return fieldBytes(1, fieldVarint(1, static_cast<std::uint64_t>(lower)) + fieldVarint(2, static_cast<std::uint64_t>(upper)));
}

const char* kAddProgram = R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [?, 3]> x, tensor<fp32, [1]> bias) {
            tensor<fp32, [?, 3]> y = add(x = x, y = bias)[name = string("y")];
        } -> (y);
}
)";

// Owns the temporary folder, so the bundle's files last exactly as long as the Bundle does.
class Bundle {
public:
    Bundle(const std::string& program, const std::string& description) {
        folder_.write("m.mlmodelc/model.mil", program);
        folder_.write("m.mlmodelc/coremldata.bin", description);
    }
    std::filesystem::path path() const { return folder_ / "m.mlmodelc"; }

private:
    testsupport::TemporaryFolder folder_;
};

// Returns the code of the MLError that load throws.
MLError::Code loadError(const Bundle& bundle) {
    try {
        MLModel::load(bundle.path());
    } catch (const MLError& error) {
        return error.code();
    }
    return MLError::Code::compileFailed;  // "loaded": never expected
}

std::shared_ptr<MLMultiArray> filled(MLShape shape, double value, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = MLMultiArray::make(shape, type);
    // Element i holds value + i, so filled({3, 3}, 0) holds 0 to 8 in order.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value + static_cast<double>(i));
    return array;
}

TEST(ProgramDescriptionTest, OptionalInputTakesItsDefault) {
    // Inputs are field 1, outputs field 10.
    const std::string description = fieldBytes(1, feature("x", arrayType(kFloat32, {2, 3}, fieldBytes(31, range(1, 4) + range(3, 3))))) +
                                    fieldBytes(1, feature("bias", arrayType(kFloat32, {1}, floatDefault(2.5f)), true)) +
                                    fieldBytes(10, feature("y", arrayType(kFloat32, {})));
    // x may have 1 to 4 rows and exactly 3 columns; bias is optional with a default of 2.5.
    Bundle bundle(kAddProgram, compiledData(description));
    auto model = MLModel::load(bundle.path());
    EXPECT_TRUE(model->modelDescription().inputDescriptionsByName.at("bias").isOptional);
    auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled({3, 3}, 0)}})));
    const auto& y = *out->featureValue("y")->multiArrayValue();
    EXPECT_EQ(y.shape(), (MLShape{3, 3}));
    // With bias left out, y[4] = x[4] + 2.5 = 4 + 2.5.
    EXPECT_EQ(y.value(4), 6.5);
    // Five rows exceed the range's upper bound of 4.
    EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled({5, 3}, 0)}}))), MLError);
}

TEST(ProgramDescriptionTest, ShapesComeFromEnumerationsRangesOrTheProgram) {
    const std::string bias = fieldBytes(1, feature("bias", arrayType(kFloat32, {1})));
    struct Case {
        const char* what;
        std::string x;
        MLShape accepted;
        MLShape refused;
    };
    // The enumerated case lists [1, 3] and [4, 3], so [4, 3] passes and [2, 3] does not; the range
    // from 2 with no upper end takes 900 rows but not 1; with no flexibility only the described
    // [1, 3] fits.
    const std::vector<Case> cases = {
        {"enumerated", feature("x", arrayType(kFloat32, {1, 3}, fieldBytes(21, fieldBytes(1, packedInts(1, {1, 3})) + fieldBytes(1, packedInts(1, {4, 3}))))),
         {4, 3}, {2, 3}},
        {"unbounded range", feature("x", arrayType(kFloat32, {1, 3}, fieldBytes(31, range(2, -1) + range(3, 3)))), {900, 3}, {1, 3}},
        {"no flexibility given", feature("x", arrayType(kFloat32, {1, 3})), {1, 3}, {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle(kAddProgram, compiledData(fieldBytes(1, c.x) + bias + fieldBytes(10, feature("y", arrayType(kFloat32, {})))));
        auto model = MLModel::load(bundle.path());
        auto bias1 = filled({1}, 1);
        EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled(c.accepted, 0)}, {"bias", bias1}}))));
        EXPECT_THROW(model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled(c.refused, 0)}, {"bias", bias1}}))), MLError);
    }
}

// An empty coremldata.bin holds no description: the program's signature describes the model.
TEST(ProgramDescriptionTest, WithoutADescriptionTheSignatureDescribes) {
    Bundle bundle(kAddProgram, std::string());
    auto model = MLModel::load(bundle.path());
    const auto& x = *model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint;
    // The signature's [?, 3] yields shape [1, 3]; the open axis gets a range from 1 with no upper
    // bound, and the fixed axis is bounded at 3.
    EXPECT_EQ(x.shape, (MLShape{1, 3}));
    ASSERT_EQ(x.sizeRanges.size(), 2u);
    EXPECT_EQ(x.sizeRanges[0].lowerBound, 1);
    EXPECT_FALSE(x.sizeRanges[0].upperBound);
    EXPECT_EQ(x.sizeRanges[1].upperBound, 3);
    // Seven rows are accepted because the open axis has no upper bound.
    auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled({7, 3}, 0)}, {"bias", filled({1}, 1)}})));
    EXPECT_EQ(out->featureValue("y")->multiArrayValue()->shape(), (MLShape{7, 3}));
}

TEST(ProgramDescriptionTest, ADescriptionTypeOtherThanTheProgramsConvertsAtTheBoundary) {
    const char* program = R"(program(1.3)
{
    func main<ios17>(tensor<fp16, [2]> x) {
            tensor<fp16, [2]> y = mul(x = x, y = fp16(0x1p+1))[name = string("y")];
            int32 n = const()[val = int32(3)];
        } -> (y, n);
}
)";
    // The description declares fp32 where the program computes in fp16.
    const std::string description = fieldBytes(1, feature("x", arrayType(kFloat32, {2}))) +
                                    fieldBytes(10, feature("y", arrayType(kFloat32, {2})));
    Bundle bundle(program, compiledData(description));
    auto model = MLModel::load(bundle.path());
    auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled({2}, 1.5)}})));
    const auto& y = *out->featureValue("y")->multiArrayValue();
    EXPECT_EQ(y.dataType(), MLMultiArrayDataType::float32);
    // x = [1.5, 2.5] enters as fp16, doubles to [3, 5] and leaves as float32, so y[1] is 5.
    EXPECT_EQ(y.value(1), 5.0);
    // A rank-0 output is a feature of shape [1], typed from the program.
    const auto& n = *out->featureValue("n")->multiArrayValue();
    EXPECT_EQ(n.shape(), (MLShape{1}));
    EXPECT_EQ(n.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(n.value(0), 3);
}

TEST(ProgramDescriptionTest, StatesFunctionsAndMetadataAreRead) {
    // The function message: its name in field 1, input in field 2, output in field 3 and state in
    // field 6.
    const std::string function = fieldBytes(1, "step") + fieldBytes(2, feature("x", arrayType(kFloat16, {1, 2}))) +
                                 fieldBytes(3, feature("y", arrayType(kFloat16, {1, 2}))) +
                                 fieldBytes(6, stateFeature("s", arrayType(kFloat16, {1, 2})));
    const std::string metadata = fieldBytes(100, fieldBytes(1, "sample_rate") + fieldBytes(2, "16000"));
    // The whole description: the function in field 20, the default function's name in field 21 and
    // the metadata in field 100.
    const std::string message = fieldBytes(20, function) + fieldBytes(21, "step") + fieldBytes(100, metadata);
    // Decodes the bytes directly, so the function list, its state and the default are checked
    // before any bundle is loaded.
    const auto decoded = platform::ml::mil::decodeModelDescription(
        {reinterpret_cast<const unsigned char*>(message.data()), message.size()});
    ASSERT_EQ(decoded.functions.size(), 1u);
    EXPECT_EQ(decoded.functions[0].states[0].name, "s");
    EXPECT_EQ(decoded.defaultFunction, "step");
    const char* program = R"(program(1.3)
{
    func other<ios18>(tensor<fp16, [1, 2]> x) {
        } -> (x);
    func step<ios18>(tensor<fp16, [1, 2]> x, state<tensor<fp16, [1, 2]>> s) {
            tensor<fp16, [1, 2]> old = read_state(input = s)[name = string("old")];
            tensor<fp16, [1, 2]> y = add(x = old, y = x)[name = string("y")];
            write_state(data = y, input = s)[name = string("w")];
        } -> (y);
}
)";
    Bundle bundle(program, compiledData(message));
    // The program lists other first; the description's default names step, whose state s is what
    // the model then declares.
    auto model = MLModel::load(bundle.path());
    EXPECT_EQ(model->modelDescription().metadata.at("sample_rate"), "16000");
    EXPECT_EQ(model->modelDescription().stateDescriptionsByName.count("s"), 1u);
    auto state = model->makeState();
    const auto x = filled({1, 2}, 1, MLMultiArrayDataType::float16);
    model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", x}})), *state);
    auto out = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", x}})), *state);
    // Taking a state that starts at zero, the first call writes y = x = [1, 2] into it; the second
    // adds x again, so y[1] = 2 + 2 = 4.
    EXPECT_EQ(out->featureValue("y")->multiArrayValue()->value(1), 4.0);
}

TEST(ProgramDescriptionTest, ContradictionsAndUnholdableTypesAreRefused) {
    const std::string bias = fieldBytes(1, feature("bias", arrayType(kFloat32, {1})));
    const std::string y = fieldBytes(10, feature("y", arrayType(kFloat32, {})));
    struct Case {
        const char* what;
        std::string program;
        std::string description;
        MLError::Code code;
    };
    // kAddProgram takes x [?, 3] and bias [1]: [2, 4] breaks the fixed 3, [3] breaks the rank, z
    // is not in the program, and leaving bias out leaves a program input undescribed.
    const std::vector<Case> cases = {
        {"static dim differs", kAddProgram, fieldBytes(1, feature("x", arrayType(kFloat32, {2, 4}))) + bias + y, MLError::Code::invalidBundle},
        {"rank differs", kAddProgram, fieldBytes(1, feature("x", arrayType(kFloat32, {3}))) + bias + y, MLError::Code::invalidBundle},
        {"input the program lacks", kAddProgram,
         fieldBytes(1, feature("x", arrayType(kFloat32, {1, 3}))) + bias + fieldBytes(1, feature("z", arrayType(kFloat32, {1}))) + y,
         MLError::Code::invalidBundle},
        {"program input not described", kAddProgram, fieldBytes(1, feature("x", arrayType(kFloat32, {1, 3}))) + y, MLError::Code::invalidBundle},
        {"int8 array type", kAddProgram, fieldBytes(1, feature("x", arrayType(131080, {1, 3}))) + bias + y, MLError::Code::unsupportedModel},
        {"bool output", "program(1.3) { func main<ios17>(tensor<fp32, [1]> x) { tensor<bool, [1]> y = less(x = x, y = fp32(0)); } -> (y); }",
         "", MLError::Code::unsupportedModel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty description stays an empty file, so the bool-output case is judged from the
        // signature alone.
        Bundle bundle(c.program, c.description.empty() ? std::string() : compiledData(c.description));
        EXPECT_EQ(loadError(bundle), c.code);
    }
}

}  // namespace

namespace {

// x [2, 0] concatenated with a 2x3 literal along axis 1 gives y [2, 3], reshaping x to [-1] gives
// flat with 0 elements, and the state [1, 0, 4] is read, doubled and written back.
const char* kZeroSizeProgram = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [2, 0]> x, state<tensor<fp16, [1, 0, 4]>> s) {
            tensor<fp16, [1, 0, 4]> old = read_state(input = s)[name = string("old")];
            tensor<fp16, [1, 0, 4]> next = mul(x = old, y = fp16(0x1p+1))[name = string("next")];
            write_state(data = next, input = s)[name = string("w")];
            tensor<fp32, [2, 3]> y = concat(values = (x, tensor<fp32, [2, 3]>([1, 2, 3, 4, 5, 6])), axis = int32(1))[name = string("y")];
            tensor<fp32, [?]> flat = reshape(x = x, shape = tensor<int32, [1]>([-1]))[name = string("flat")];
        } -> (y, flat);
}
)";

}  // namespace

// An input, a state and outputs with an axis of 0 pass the boundary both ways;
// an output whose size the signature leaves open may come out empty.
TEST(ProgramDescriptionTest, ZeroSizeInputsStatesAndOutputsRun) {
    Bundle bundle(kZeroSizeProgram, std::string());
    auto model = MLModel::load(bundle.path());
    auto state = model->makeState();
    const auto inputs = multiArrayFeatures({{"x", filled({2, 0}, 0)}});
    // Two calls, so the second reads the zero-size state that the first wrote.
    for (int call = 0; call < 2; ++call) {
        auto out = model->prediction(MLDictionaryFeatureProvider(inputs), *state);
        EXPECT_EQ(out->featureValue("y")->multiArrayValue()->shape(), (MLShape{2, 3}));
        // y's last element is the literal's 6, since x contributes no columns.
        EXPECT_EQ(out->featureValue("y")->multiArrayValue()->value(5), 6.0);
        EXPECT_EQ(out->featureValue("flat")->multiArrayValue()->shape(), (MLShape{0}));
    }
}

// Hostile zero-size shapes from outside: a clear MLError, and a caller's
// output backing keeps what it held.
TEST(ProgramDescriptionTest, HostileZeroSizeShapesAreRefused) {
    struct Case {
        const char* what;
        std::string program;
        std::string description;
        MLShape input;
        MLError::Code code;
    };
    const std::string outputs = fieldBytes(10, feature("y", arrayType(kFloat32, {2, 3}))) + fieldBytes(10, feature("flat", arrayType(kFloat32, {0})));
    // x is fixed at [2, 0], so [0, 0] and [2, 1] both mismatch; the state described as [1, 2, 4]
    // against the program's [1, 0, 4] and the literal with 2 values for shape [0] fail at load;
    // [2, 0] against [3] cannot broadcast, and reduce_max over an axis of 0 has no elements, so
    // those two fail only when predicting.
    const std::vector<Case> cases = {
        {"an empty input for a sized one", kZeroSizeProgram, "", {0, 0}, MLError::Code::shapeMismatch},
        {"a sized input for an empty one", kZeroSizeProgram, "", {2, 1}, MLError::Code::shapeMismatch},
        {"a state described with another size than its program's", kZeroSizeProgram,
         fieldBytes(1, feature("x", arrayType(kFloat32, {2, 0}))) + outputs + fieldBytes(13, stateFeature("s", arrayType(kFloat16, {1, 2, 4}))),
         {2, 0}, MLError::Code::invalidBundle},
        {"a literal with more values than its empty shape", "program(1.3) { func main<ios18>(tensor<fp32, [2, 0]> x) { "
         "tensor<fp32, [2, 0]> y = add(x = x, y = tensor<fp32, [0]>([1, 2])); } -> (y); }", "", {2, 0}, MLError::Code::invalidBundle},
        {"an empty axis that does not broadcast", "program(1.3) { func main<ios18>(tensor<fp32, [2, 0]> x) { "
         "tensor<fp32, [2, 3]> y = add(x = x, y = tensor<fp32, [3]>([1, 2, 3])); } -> (y); }", "", {2, 0}, MLError::Code::predictionFailed},
        {"a maximum over nothing", "program(1.3) { func main<ios18>(tensor<fp32, [2, 0]> x) { "
         "tensor<fp32, [2]> y = reduce_max(x = x, axes = tensor<int32, [1]>([1])); } -> (y); }", "", {2, 0}, MLError::Code::predictionFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle(c.program, c.description.empty() ? std::string() : compiledData(c.description));
        std::shared_ptr<MLMultiArray> backing;
        try {
            auto model = MLModel::load(bundle.path());
            // The backing is made only after a successful load, so for cases refused at load it
            // stays null and the check after the catch is skipped.
            backing = filled(model->modelDescription().outputDescriptionsByName.at("y").multiArrayConstraint->shape, 9);
            MLPredictionOptions options;
            options.outputBackings["y"] = backing;
            const auto inputs = multiArrayFeatures({{"x", filled(c.input, 0)}});
            auto state = model->makeState();
            // The state overload is used only when the model declares states.
            if (model->modelDescription().stateDescriptionsByName.empty()) {
                model->prediction(MLDictionaryFeatureProvider(inputs), options);
            } else {
                model->prediction(MLDictionaryFeatureProvider(inputs), *state, options);
            }
            ADD_FAILURE() << "ran";
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
        }
        if (backing) {
            // filled set element 0 to 9, so a write to it by the failed prediction would show
            // here.
            EXPECT_EQ(backing->value(0), 9.0);
        }
    }
}
