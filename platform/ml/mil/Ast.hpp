#pragma once

#include "platform/ml/mil/Tensor.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::ml::mil {

// Where something stands in model.mil (1-based).
struct SourcePosition {
    int line = 0;
    int column = 0;
};

// A value type: a tensor (rank 0 is a scalar), a state around a tensor, or a
// list, tuple or dict of other types. A dimension of -1 is unknown ("?").
struct Type {
    enum class Kind { tensor, state, list, tuple, dict };
    Kind kind = Kind::tensor;
    DType dtype = DType::fp32;
    std::vector<std::int64_t> dims;  // tensor dims; for a list, its length
    std::vector<Type> items;         // state: 1, list: 1, tuple: n, dict: key and value

    static Type tensor(DType dtype, std::vector<std::int64_t> dims) { return {Kind::tensor, dtype, std::move(dims), {}}; }
    bool operator==(const Type&) const = default;
};

inline constexpr std::int64_t kUnknownDim = -1;

// A weight-file reference as written in the program.
struct BlobReference {
    std::string path;      // "@model_path/weights/weight.bin"
    std::uint64_t offset = 0;
    bool operator==(const BlobReference&) const = default;
};

// A typed literal. Tensors hold their elements (sub-byte types one per byte);
// a weight reference keeps the path and offset until the bundle resolves it.
struct Literal {
    enum class Kind { tensor, blob, tuple, list, dict };
    Kind kind = Kind::tensor;
    Type type;
    Tensor tensor;
    BlobReference blob;
    std::vector<Literal> items;  // tuple and list elements; dict keys and values alternate
};

// An op argument: a variable, a literal, or a parenthesised list of bindings.
struct Binding {
    enum class Kind { name, literal, list };
    Kind kind = Kind::name;
    std::string name;
    std::shared_ptr<const Literal> literal;
    std::vector<Binding> items;
    SourcePosition position;
};

struct NamedType {
    Type type;
    std::string name;
};

struct Attribute {
    std::string name;
    Literal value;
};

struct Operation;

struct Block {
    std::vector<NamedType> inputs;
    std::vector<Operation> operations;
    std::vector<std::string> outputs;
    SourcePosition position;
};

struct Operation {
    std::string type;
    // The op's name when written as a non-empty string; other attributes,
    // and a name of another form, stay in `attributes`.
    std::string name;
    std::vector<NamedType> outputs;
    std::vector<std::pair<std::string, Binding>> inputs;
    std::vector<Attribute> attributes;
    std::vector<Block> blocks;
    SourcePosition position;
};

struct Function {
    std::string name;
    std::string opset;  // "ios18"
    std::vector<NamedType> inputs;
    std::vector<Attribute> attributes;
    Block body;
    SourcePosition position;
};

struct Program {
    std::string version;  // "1.0", "1.3"
    std::vector<Attribute> attributes;
    std::vector<Function> functions;
};

}  // namespace platform::ml::mil
