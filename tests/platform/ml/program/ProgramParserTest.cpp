/*
 * Checks that the text parser reads programs written in both the 1.3 and 1.0 spellings, and that
 * the printer turns what it reads into one canonical text. Single statements are wrapped into a
 * one-function program by wrap, parsed, printed, and compared with the layout that printed builds.
 * Whole programs and every committed bundle are checked for a stable print: printing the reparse
 * of a print must give the same text again. Malformed input must throw ProgramError with a
 * "model.mil:line:column:" prefix, and a type nested too deeply must also be refused.
 */
#include "platform/ml/mil/Parser.hpp"
#include "platform/ml/mil/Printer.hpp"

#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace platform::ml::mil;

namespace {

// Builds a program with one main function whose body is statements and whose result list is
// outputs. params defaults to empty and outputs to "y", so every snippet is read as producing y.
// The version goes into the program(...) header, which lets the same statement be parsed under
// either spelling.
std::string wrap(const std::string& version, const std::string& statements, const std::string& params = "",
                 const std::string& outputs = "y") {
    return "program(" + version + ")\n{\n    func main<ios18>(" + params + ") {\n" + statements + "\n        } -> (" + outputs +
           ");\n}\n";
}

// The exact text the printer is expected to produce. It always uses the 1.3 header whatever
// version was parsed, indents the statement by twelve spaces and closes the function with -> (y).
std::string printed(const std::string& statement) {
    return "program(1.3)\n{\n    func main<ios18>() {\n            " + statement + "\n        } -> (y);\n}\n";
}

// One construct written three ways: the two source spellings that must both parse, and the single
// text both must print as.
struct Snippet {
    const char* what;
    // The 1.3 spelling, which writes scalars as bare types such as int32 or string(...).
    std::string style13;
    // The 1.0 spelling, which writes the same scalars as tensor<T, []>.
    std::string style10;
    std::string expected;  // the canonical print of the statement
};

// The expected column sets out the canonical form. Floats print as hex, so 0.5 becomes 0x1p-1. A
// flat literal for a [2, 2] type becomes nested brackets. tensor<T, []> prints as T. Arguments and
// attributes print in name order, so split(x, num_splits, axis) prints as split(axis, num_splits,
// x). Nested blocks are spread over indented lines.
TEST(ProgramParserTest, EachConstructParsesInBothStylesAndPrintsCanonically) {
    const std::vector<Snippet> snippets = {
        {"scalar constant",
         R"(int32 y = const()[name = string("y"), val = int32(1)];)",
         R"(tensor<int32, []> y = const()[name = tensor<string, []>("y"), val = tensor<int32, []>(1)];)",
         R"(int32 y = const()[name = string("y"), val = int32(1)];)"},
        {"hex floats and fp16 precision",
         R"(tensor<fp16, [3]> y = const()[val = tensor<fp16, [3]>([0x1.ff8p-15, -0x1.388p+13, 0x0p+0])];)",
         R"(tensor<fp16, [3]> y = const()[val = tensor<fp16, [3]>([0x1.ff8p-15, -0x1.388p+13, 0x0p+0])];)",
         R"(tensor<fp16, [3]> y = const()[val = tensor<fp16, [3]>([0x1.ff8p-15, -0x1.388p+13, 0x0p+0])];)"},
        {"infinities and decimals",
         R"(tensor<fp32, [3]> y = const()[val = tensor<fp32, [3]>([-inf, inf, 0.5])];)",
         R"(tensor<fp32, [3]> y = const()[val = tensor<fp32, [3]>([-inf, inf, 0.5])];)",
         R"(tensor<fp32, [3]> y = const()[val = tensor<fp32, [3]>([-inf, inf, 0x1p-1])];)"},
        {"nested tensor literal",
         R"(tensor<int32, [2, 2]> y = const()[val = tensor<int32, [2, 2]>([[1, 2], [3, 4]])];)",
         R"(tensor<int32, [2, 2]> y = const()[val = tensor<int32, [2, 2]>([[1, 2], [3, 4]])];)",
         R"(tensor<int32, [2, 2]> y = const()[val = tensor<int32, [2, 2]>([[1, 2], [3, 4]])];)"},
        {"flat literal for a matrix",
         R"(tensor<int32, [2, 2]> y = const()[val = tensor<int32, [2, 2]>([1, 2, 3, 4])];)",
         R"(tensor<int32, [2, 2]> y = const()[val = tensor<int32, [2, 2]>([1, 2, 3, 4])];)",
         R"(tensor<int32, [2, 2]> y = const()[val = tensor<int32, [2, 2]>([[1, 2], [3, 4]])];)"},
        {"empty dimension",
         R"(tensor<fp32, [2, 0]> y = const()[val = tensor<fp32, [2, 0]>([[], []])];)",
         R"(tensor<fp32, [2, 0]> y = const()[val = tensor<fp32, [2, 0]>([[], []])];)",
         R"(tensor<fp32, [2, 0]> y = const()[val = tensor<fp32, [2, 0]>([[], []])];)"},
        {"strings and bools",
         R"(tensor<bool, [2]> y = const()[name = string("a\"b"), val = tensor<bool, [2]>([true, false])];)",
         R"(tensor<bool, [2]> y = const()[name = tensor<string, []>("a\"b"), val = tensor<bool, [2]>([true, false])];)",
         R"(tensor<bool, [2]> y = const()[name = string("a\"b"), val = tensor<bool, [2]>([true, false])];)"},
        {"weight reference",
         R"(tensor<fp16, [2, 3]> y = const()[val = tensor<fp16, [2, 3]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(64)))];)",
         R"(tensor<fp16, [2, 3]> y = const()[val = tensor<fp16, [2, 3]>(BLOBFILE(path = tensor<string, []>("@model_path/weights/weight.bin"), offset = tensor<uint64, []>(64)))];)",
         R"(tensor<fp16, [2, 3]> y = const()[val = tensor<fp16, [2, 3]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(64)))];)"},
        {"several outputs, variadic and inline arguments, unknown dims",
         R"(tensor<fp32, [?, 4]> y, tensor<fp32, [?, 4]> z = split(x = c, num_splits = int32(2), axis = int32(0))[name = string("s")];)",
         R"(tensor<fp32, [?, 4]> y, tensor<fp32, [?, 4]> z = split(x = c, num_splits = tensor<int32, []>(2), axis = tensor<int32, []>(0))[name = tensor<string, []>("s")];)",
         R"(tensor<fp32, [?, 4]> y, tensor<fp32, [?, 4]> z = split(axis = int32(0), num_splits = int32(2), x = c)[name = string("s")];)"},
        {"variadic binding",
         R"(tensor<fp32, [4]> y = concat(values = (a, b, tensor<fp32, [1]>([0x1p+0])), axis = int32(0));)",
         R"(tensor<fp32, [4]> y = concat(values = (a, b, tensor<fp32, [1]>([0x1p+0])), axis = tensor<int32, []>(0));)",
         R"(tensor<fp32, [4]> y = concat(axis = int32(0), values = (a, b, tensor<fp32, [1]>([0x1p+0])));)"},
        {"op without outputs",
         R"(write_state(data = v, input = s)[name = string("w")];)",
         R"(write_state(data = v, input = s)[name = tensor<string, []>("w")];)",
         R"(write_state(data = v, input = s)[name = string("w")];)"},
        {"sub-byte and unsigned types",
         R"(tensor<uint4, [3]> y = const()[val = tensor<uint4, [3]>([1, 15, 0])];)",
         R"(tensor<uint4, [3]> y = const()[val = tensor<uint4, [3]>([1, 15, 0])];)",
         R"(tensor<uint4, [3]> y = const()[val = tensor<uint4, [3]>([1, 15, 0])];)"},
        {"types in any spacing, across lines and with comments",
         "tensor < fp32 ,[ ?,\n 3 ] > y = identity(x = tensor<fp32,[1,3]>([1, 2, 3]))[name = string(\"i\")];",
         "tensor<fp32, [?, 3]>  y = identity(x = tensor<fp32, [1, 3] // rows\n>([1, 2, 3]))[name = tensor<string, []>(\"i\")];",
         R"(tensor<fp32, [?, 3]> y = identity(x = tensor<fp32, [1, 3]>([[0x1p+0, 0x1p+1, 0x1.8p+1]]))[name = string("i")];)"},
        {"an empty name and other attributes print in order",
         R"(tensor<fp32, [1]> y = relu(x = a)[name = string(""), alpha = fp32(1)];)",
         R"(tensor<fp32, [1]> y = relu(x = a)[name = tensor<string, []>(""), alpha = tensor<fp32, []>(1)];)",
         R"(tensor<fp32, [1]> y = relu(x = a)[alpha = fp32(0x1p+0), name = string("")];)"},
        {"nested blocks",
         R"(tensor<fp32, [1]> y = cond(pred = p) { tensor<fp32, [1]> t = relu(x = a); } -> (t) { } -> (a);)",
         R"(tensor<fp32, [1]> y = cond(pred = p) { tensor<fp32, [1]> t = relu(x = a); } -> (t) { } -> (a);)",
         "tensor<fp32, [1]> y = cond(pred = p) {\n                tensor<fp32, [1]> t = relu(x = a);\n            } -> (t) {\n            } -> (a);"},
        {"block inputs",
         R"(tensor<int32, []> y = while_loop(loop_vars = (i)) (tensor<int32, []> j) { bool c = less(x = j, y = int32(3)); } -> (c) (tensor<int32, []> j) { } -> (j);)",
         R"(tensor<int32, []> y = while_loop(loop_vars = (i)) (tensor<int32, []> j) { tensor<bool, []> c = less(x = j, y = tensor<int32, []>(3)); } -> (c) (tensor<int32, []> j) { } -> (j);)",
         "int32 y = while_loop(loop_vars = (i)) (int32 j) {\n                bool c = less(x = j, y = int32(3));\n            } -> (c) (int32 j) {\n            } -> (j);"},
    };
    for (const Snippet& snippet : snippets) {
        // Tags any failure inside this iteration with the snippet's description.
        SCOPED_TRACE(snippet.what);
        // Pairs each version header with the spelling written for it, so the 1.0 text is parsed
        // under program(1.0) and the 1.3 text under program(1.3).
        for (const auto& [version, statement] : {std::pair{"1.3", snippet.style13}, std::pair{"1.0", snippet.style10}}) {
            const std::string text = wrap(version, "            " + statement);
            // Parses and prints, and both spellings must reach the same canonical text. The
            // trailing << names the failing style in the message.
            EXPECT_EQ(printProgram(parseProgram(text)), printed(snippet.expected)) << "style " << version;
        }
    }
}

// A 1.0 program with a program-level attribute, a function attribute holding nested tuples, dicts
// and lists, a comment, a state-typed input and a function that returns the same name twice.
TEST(ProgramParserTest, FunctionsAttributesStatesAndCommentsRoundTrip) {
    const std::string text = R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-version", "3402.4.1"}})]
{
    // a comment
    func main<ios17>(tensor<fp32, [?, 80]> feats) [FlexibleShapeInformation = tuple<tuple<tensor<string, []>, dict<tensor<string, []>, tensor<int32, [?]>>>, tuple<tensor<string, []>, dict<tensor<string, []>, list<tensor<int32, [2]>, ?>>>>((("DefaultShapes", {{"feats", [1, 80]}}), ("RangeDims", {{"feats", [[1, -1], [80, 80]]}})))] {
            tensor<fp32, [?, 80]> y = relu(x = feats);
        } -> (y);
    func step<ios18>(state<tensor<fp16, [1, 4]>> cache) {
            tensor<fp16, [1, 4]> y = read_state(input = cache);
        } -> (y, y);
}
)";
    const Program program = parseProgram(text);
    // ASSERT stops the test here, so the indexing into functions[1] below never runs on a shorter
    // vector.
    ASSERT_EQ(program.functions.size(), 2u);
    // The second function's only input is declared state<...>, and it must keep that kind rather
    // than being read as a plain tensor.
    EXPECT_EQ(program.functions[1].inputs[0].type.kind, Type::Kind::state);
    // Duplicate outputs are kept in order, not merged.
    EXPECT_EQ(program.functions[1].body.outputs, (std::vector<std::string>{"y", "y"}));
    // The first print need not equal the 1.0 source. Only printing again after a reparse must
    // reproduce it exactly.
    const std::string once = printProgram(program);
    EXPECT_EQ(printProgram(parseProgram(once)), once);
    // The 1.0 dict key and value types tensor<string, []> print in the short form string.
    EXPECT_NE(once.find("[buildInfo = dict<string, string>({{\"coremlc-version\", \"3402.4.1\"}})]"), std::string::npos);
    // Negative values are accepted inside attribute values, although a negative shape dimension is
    // an error (see the error cases below).
    EXPECT_NE(once.find("{{\"feats\", [[1, -1], [80, 80]]}}"), std::string::npos);
}

// Every directory under the bundles path ending in .mlmodelc is read through its model.mil, and
// its print must be stable under a reparse. Other entries are skipped.
TEST(ProgramParserTest, EveryCommittedBundlePrintsStably) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(programtest::bundles())) {
        if (entry.path().extension() != ".mlmodelc") continue;
        std::ifstream file(entry.path() / "model.mil");
        std::stringstream text;
        text << file.rdbuf();
        const std::string once = printProgram(parseProgram(text.str()));
        EXPECT_EQ(printProgram(parseProgram(once)), once) << entry.path();
        ++checked;
    }
    // Keeps the test from passing with nothing to check: at least five bundles must have been
    // read.
    EXPECT_GE(checked, 5);
}

// The two bundles must print to identical text, so whatever separates their source spellings has
// to vanish in the canonical print.
TEST(ProgramParserTest, StyleTwinsPrintAlike) {
    auto read = [](const char* name) {
        std::ifstream file(programtest::bundles() / name / "model.mil");
        std::stringstream text;
        text << file.rdbuf();
        return printProgram(parseProgram(text.str()));
    };
    EXPECT_EQ(read("mlp_v10.mlmodelc"), read("mlp_v13.mlmodelc"));
}

TEST(ProgramParserTest, ErrorsNameTheLineAndColumn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"program(1.3)\n{\n    func main<ios18>() {\n            int32 y = const()[val = int32(1)]\n        } -> (y);\n}\n",
         "model.mil:5:9: expected ';'"},
        {"program(1.3)\n{\n    func main<ios18>() {\n            tensor<int32, [3]> y = const()[val = tensor<int32, [3]>([1, 2])];\n        } -> (y);\n}\n",
         "model.mil:4:69: the value holds 2 elements but [3] needs 3"},
        {"program(1.3)\n{\n    func main<ios18>() {\n            tensor<float, [3]> y = f();\n        } -> (y);\n}\n",
         "model.mil:4:20: unknown element type 'float'"},
        {"program(1.3)\n{\n    func main<ios18>() {\n            tensor<fp32, [2, -1]> y = f();\n        } -> (y);\n}\n",
         "model.mil:4:30: '-1' is not a valid integer here"},
        {"program(1.3)\n{\n    func main<ios18>() {\n            tensor<fp32, [2, 1e3]> y = f();\n        } -> (y);\n}\n",
         "model.mil:4:30: '1e3' is not a valid integer here"},
        {"program(1.3)\n{\n    func main<ios18>() {\n            tensor<fp32, [2, 99999999999999999999]> y = f();\n        } -> (y);\n}\n",
         "model.mil:4:30: '99999999999999999999' is not a valid integer here"},
        {"program(1.3)\n{\n    func main<ios18>() {\n            int8 y = const()[val = int8(300)];\n        } -> (y);\n}\n",
         "model.mil:4:41: 300 does not fit int8"},
        {"program(1.3)\n{\n    func main<ios18>() {\n            string y = const()[val = string(\"open", "model.mil:4:45: a string is not closed"},
        {"program(1.3)\n{\n", "model.mil:3:1: expected 'func' but the text ends"},
        {"program(1.3) { func main<ios18>() { int32 y = const()[val = tensor<int32, [2]>([[1], 2])]; } -> (y); }",
         "model.mil:1:80: the value's brackets are uneven"},
    };
    // ADD_FAILURE fires only if parsing succeeds. An exception of any type other than ProgramError
    // escapes the try and fails the test on its own.
    for (const auto& [text, message] : cases) {
        try {
            parseProgram(text);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const ProgramError& error) {
            // Only the first message.size() characters are compared, so any further detail the
            // parser adds after the expected text is ignored.
            EXPECT_EQ(std::string(error.what()).substr(0, message.size()), message) << error.what();
        }
    }
}

// Builds list<list<...int32, 1>, 1> with 200 levels. The parser must throw ProgramError for it
// rather than accept it.
TEST(ProgramParserTest, DeepNestingIsRefused) {
    std::string type;
    for (int i = 0; i < 200; ++i) type += "list<";
    type += "int32";
    for (int i = 0; i < 200; ++i) type += ", 1>";
    const std::string text = "program(1.3) { func main<ios18>(" + type + " x) { } -> (x); }";
    EXPECT_THROW(parseProgram(text), ProgramError);
}

}  // namespace
