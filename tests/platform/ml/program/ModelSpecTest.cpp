/*
 * Checks that decodeModelSpec turns protobuf model bytes, built with the ModelProtoBuilder
 * helpers, into a ModelSpec. One test builds a program that uses many value encodings, nested
 * blocks and a loop. It then compares the program's printed form with the printed parse of a
 * hand-written text. A second test checks that other model kinds come back named in otherKind, and
 * a table of malformed messages checks that each is refused with a ProgramError whose text holds a
 * given phrase.
 */
#include "platform/ml/mil/ModelSpec.hpp"
#include "platform/ml/mil/Printer.hpp"

#include "ModelProtoBuilder.hpp"

#include <gtest/gtest.h>

using namespace modelproto;
using platform::ml::mil::decodeModelSpec;
using platform::ml::mil::ModelSpec;
using platform::ml::mil::ProgramError;

namespace {

// Views the string's bytes as unsigned char so every builder result can go straight to the
// decoder.
ModelSpec decode(const std::string& bytes) {
    return decodeModelSpec({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// The text the decoded example must match once both are printed. It shows how the protobuf forms
// come out: opset CoreML8 as ios18, a dimension of -1 as ?, rank-0 tensors as bare scalar types,
// and a binding such as byName("x") + byName("x") as the tuple (x, x).
const std::string kExpected = R"(program(1.3)
[buildInfo = dict<string, string>({{"exporter", "test"}})]
{
    func main<ios18>(tensor<fp32, [2]> x, state<tensor<fp16, [2]>> s) {
            tensor<fp16, [3]> h = const()[name = string("h"), val = tensor<fp16, [3]>([0x1p-1, -0x1.8p+1, 0x1p-24])];
            tensor<int4, [3]> q = const()[val = tensor<int4, [3]>([-8, 7, 1])];
            tensor<int32, [?]> i = const()[val = tensor<int32, [?]>([-1, 5])];
            tensor<bool, [2]> b = const()[val = tensor<bool, [2]>([true, false])];
            tensor<string, [2]> m = const()[val = tensor<string, [2]>(["valid", "same"])];
            int64 big = const()[val = int64(-5000000000)];
            tensor<fp32, [2, 2]> w = const()[val = tensor<fp32, [2, 2]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(64)))];
            tensor<fp32, [4]> c = concat(axis = int32(0), interleave = bool(false), values = (x, x));
            bool p = const()[val = bool(true)];
            tensor<fp32, [4]> y, tensor<fp32, [4]> z = cond(pred = p)[name = string("y")] {
                tensor<fp32, [4]> n = mul(x = c, y = fp32(0x1.8p+1));
            } -> (n, c) {
            } -> (c, c);
            int32 k0 = const()[val = int32(0)];
            int32 k, tensor<fp32, [2]> v = while_loop(loop_vars = (k0, x)) (int32 k1, tensor<fp32, [2]> v1) {
                bool more = less(x = k1, y = int32(3));
            } -> (more) (int32 k2, tensor<fp32, [2]> v2) {
                int32 k3 = add(x = k2, y = int32(1));
            } -> (k3, v2);
        } -> (y, w);
}
)";

// A rank-0 tensor type, which kExpected shows as the bare element type, e.g. scalar(kInt64) as
// int64.
std::string scalar(int dtype) { return tensorType(dtype, {}); }

// A const op with no inputs or blocks; the Op fields run op type, inputs, outputs, blocks,
// attributes, and the one output carries both name and type.
Op constant(const std::string& name, const std::string& type, const std::string& value) {
    return {"const", {}, {named(name, type)}, {}, {{"val", value}}};
}

// Builds the protobuf program that kExpected writes out. Ops follow kExpected's order, and every
// name is defined before an op reads it, e.g. p before cond and k0 before the loop.
std::string exampleProgram() {
    const std::string f32x2 = tensorType(kFp32, {2});
    const std::string f32x4 = tensorType(kFp32, {4});
    // The six raw bytes are the fp16 payload expected to print as h's three values in kExpected.
    // The explicit length keeps the embedded zero bytes, which a plain C string would cut off.
    Op h = constant("h", tensorType(kFp16, {3}), tensorValue(tensorType(kFp16, {3}), rawBytes(std::string("\x00\x38\x00\xC2\x01\x00", 6))));
    // The name attribute goes ahead of val, the order kExpected writes them in.
    h.attributes.insert(h.attributes.begin(), {"name", stringValue("h")});
    // Two blocks without inputs: the first computes n = c * 3 and yields (n, c), the second yields
    // (c, c); the op's outputs y and z take those values.
    const Op cond{"cond",
                  {{"pred", byName("p")}},
                  {named("y", f32x4), named("z", f32x4)},
                  {block({}, {{"mul", {{"x", byName("c")}, {"y", byValue(tensorValue(scalar(kFp32), floats({3.0f})))}}, {named("n", f32x4)}}}, {"n", "c"}),
                   block({}, {}, {"c", "c"})},
                  {{"name", stringValue("y")}}};
    // loop_vars starts the loop at (k0, x). The first block takes (k1, v1) and yields more = k1 <
    // 3; the second takes (k2, v2) and yields (k2 + 1, v2).
    const Op loop{"while_loop",
                  {{"loop_vars", byName("k0") + byName("x")}},
                  {named("k", scalar(kInt32)), named("v", f32x2)},
                  {block({named("k1", scalar(kInt32)), named("v1", f32x2)},
                         {{"less", {{"x", byName("k1")}, {"y", byValue(tensorValue(scalar(kInt32), ints({3})))}}, {named("more", scalar(kBool))}}},
                         {"more"}),
                   block({named("k2", scalar(kInt32)), named("v2", f32x2)},
                         {{"add", {{"x", byName("k2")}, {"y", byValue(tensorValue(scalar(kInt32), ints({1})))}}, {named("k3", scalar(kInt32))}}},
                         {"k3", "v2"})},
                  {}};
    // Three int4 values are packed into two raw bytes; a malformed case below refuses one byte for
    // the same type.
    const std::vector<Op> ops = {
        h,
        constant("q", tensorType(kInt4, {3}), tensorValue(tensorType(kInt4, {3}), rawBytes("\x78\x01"))),
        constant("i", tensorType(kInt32, {-1}), tensorValue(tensorType(kInt32, {-1}), ints({-1, 5}))),
        constant("b", tensorType(kBool, {2}), tensorValue(tensorType(kBool, {2}), bools({1, 0}))),
        constant("m", tensorType(kString, {2}), tensorValue(tensorType(kString, {2}), strings({"valid", "same"}))),
        constant("big", scalar(kInt64), tensorValue(scalar(kInt64), longInts({-5000000000}))),
        constant("w", tensorType(kFp32, {2, 2}), blobValue(tensorType(kFp32, {2, 2}), "@model_path/weights/weight.bin", 64)),
        {"concat",
         {{"axis", byValue(tensorValue(scalar(kInt32), ints({0})))},
          {"interleave", byValue(tensorValue(scalar(kBool), bools({0})))},
          {"values", byName("x") + byName("x")}},
         {named("c", f32x4)}},
        constant("p", scalar(kBool), tensorValue(scalar(kBool), bools({1}))),
        cond,
        constant("k0", scalar(kInt32), tensorValue(scalar(kInt32), ints({0}))),
        loop,
    };
    // main takes x and a state wrapping a fp16 tensor and returns y and w; the loop's results k
    // and v are left unused.
    const std::string main = function({named("x", f32x2), named("s", stateType(tensorType(kFp16, {2})))}, "CoreML8",
                                      block({}, ops, {"y", "w"}));
    // A string-to-string dict, printed as the program's buildInfo attribute.
    const std::string buildInfo = dictValue(dictType(scalar(kString), scalar(kString)), {{stringValue("exporter"), stringValue("test")}});
    return program({{"main", main}}, {{"buildInfo", buildInfo}});
}

// Format version 9 and the description bytes pass through unchanged. The program is compared
// through printProgram on both sides, so content must agree but layout need not.
TEST(ModelSpecTest, DecodesAProgramAsTheTextParserReadsIt) {
    const std::string description = feature("x", 65568, {2});
    const ModelSpec spec = decode(model(9, description, exampleProgram()));

    EXPECT_EQ(spec.formatVersion, 9);
    EXPECT_EQ(spec.description, description);
    ASSERT_TRUE(spec.program.has_value());
    EXPECT_EQ(printProgram(*spec.program), printProgram(platform::ml::mil::parseProgram(kExpected)));
}

TEST(ModelSpecTest, OtherKindsOfModelHaveNoProgram) {
    // Field 500 marks a neural network and field 202 a pipeline; decoding returns normally, names
    // the kind in otherKind and leaves program empty.
    EXPECT_EQ(decode(fieldVarint(1, 4) + fieldBytes(500, "")).otherKind, "a neural network");
    EXPECT_EQ(decode(fieldBytes(202, "")).otherKind, "a pipeline of models");
    EXPECT_FALSE(decode(fieldBytes(202, "")).program.has_value());
}

// A format-version 7 model whose main function holds one const and returns it, so each malformed
// case can vary just one name, type, value or opset.
std::string oneConstant(const std::string& name, const std::string& type, const std::string& value, const std::string& opset = "CoreML7") {
    const std::string main = function({}, opset, block({}, {constant(name, type, value)}, {name}));
    return model(7, "", program({{"main", main}}));
}

// Wraps an empty block depth times, each time in a block holding one cond whose only block is the
// previous level, so depth 60 gives 60 nested conds.
std::string nestedConds(int depth) {
    std::string inner = block({}, {}, {});
    for (int level = 0; level < depth; ++level) inner = block({}, {{"cond", {{"pred", byName("p")}}, {}, {inner}}}, {});
    return model(7, "", program({{"main", function({}, "CoreML7", inner)}}));
}

TEST(ModelSpecTest, MalformedMessagesAreRefused) {
    const std::string good = oneConstant("y", tensorType(kFp32, {2}), tensorValue(tensorType(kFp32, {2}), floats({1, 2})));
    // Each case pairs bytes with a phrase the error text must contain. Dropping the final byte
    // leaves a length-delimited field claiming more bytes than remain. The appended byte is a tag
    // whose low three bits give wire type 3. A 60-deep cond nest passes the depth cap. The rest
    // vary one part of oneConstant: a name, data type, element count, value list, rank or opset.
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 1), "longer than its message"},
        {"unknown wire type", good + "\x0b", "unknown wire type 3"},
        {"nesting past the cap", nestedConds(60), "nest too deeply"},
        {"a name that is not an identifier", oneConstant("y) = evil(", tensorType(kFp32, {1}), tensorValue(tensorType(kFp32, {1}), floats({1}))),
         "\"y) = evil(\" is not a valid name"},
        {"unknown data type", oneConstant("y", tensorType(99, {1}), tensorValue(tensorType(99, {1}), floats({1}))), "unknown data type 99"},
        {"too few elements", oneConstant("y", tensorType(kFp32, {3}), tensorValue(tensorType(kFp32, {3}), floats({1, 2}))),
         "holds 2 elements but [3] needs 3"},
        {"packed bytes of another length", oneConstant("y", tensorType(kInt4, {3}), tensorValue(tensorType(kInt4, {3}), rawBytes("\x01"))),
         "wrong number of bytes"},
        {"integers for a float type", oneConstant("y", tensorType(kFp32, {2}), tensorValue(tensorType(kFp32, {2}), ints({1, 2}))),
         "the tensor<fp32, [2]> value is given as int32s"},
        {"floats for an integer type", oneConstant("y", tensorType(kInt32, {2}), tensorValue(tensorType(kInt32, {2}), floats({1, 2}))),
         "the tensor<int32, [2]> value is given as floats"},
        {"strings for a float type", oneConstant("y", tensorType(kFp32, {1}), tensorValue(tensorType(kFp32, {1}), strings({"1"}))),
         "the tensor<fp32, [1]> value is given as strings"},
        {"integer out of range", oneConstant("y", tensorType(kInt4, {1}), tensorValue(tensorType(kInt4, {1}), ints({9}))), "9 does not fit int4"},
        {"unknown rank", oneConstant("y", fieldBytes(1, fieldVarint(1, kFp32) + fieldVarint(2, static_cast<std::uint64_t>(-1))),
                                     tensorValue(tensorType(kFp32, {1}), floats({1}))),
         "unknown rank"},
        {"no block for the opset", model(7, "", program({{"main", fieldBytes(2, "CoreML7") + fieldBytes(3, entry("CoreML6", block({}, {}, {})))}})),
         "no block for its opset"},
        {"unknown opset", oneConstant("y", tensorType(kFp32, {1}), tensorValue(tensorType(kFp32, {1}), floats({1})), "Other1"), "opset \"Other1\" is unknown"},
        {"opset without a version", oneConstant("y", tensorType(kFp32, {1}), tensorValue(tensorType(kFp32, {1}), floats({1})), "CoreML"),
         "opset \"CoreML\" is unknown"},
    };
    // Only a ProgramError counts as a refusal; a normal return is reported as a failure, and any
    // other exception escapes and fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            decode(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const ProgramError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
