#pragma once

#include "platform/ml/mil/Ast.hpp"
#include "platform/ml/mil/SlotList.hpp"
#include "platform/ml/mil/Tensor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml { class MLMultiArray; }

namespace platform::ml::mil {

// One named argument of a planned op: one value, or a variadic list. Slots
// index the run's value table.
struct PlannedArgument {
    std::string name;
    SlotList slots;
    bool variadic = false;
};

// What a kernel sees of one op while it runs: its arguments (inputs and, for
// older compressed-weight ops, attributes) and its declared outputs.
class OpCall {
public:
    virtual ~OpCall() = default;

    virtual const std::string& opType() const = 0;
    // The opset's version number ("ios17" is 17).
    virtual int opset() const = 0;

    virtual const Tensor* find(std::string_view name) const = 0;
    virtual std::vector<const Tensor*> list(std::string_view name) const = 0;
    virtual std::size_t outputCount() const = 0;
    virtual const Type& outputType(std::size_t index) const = 0;
    virtual void setOutput(std::size_t index, Tensor value) = 0;
    // The buffer behind a state argument.
    virtual MLMultiArray& state(std::string_view name) = 0;

    // Required argument; throws naming the op and the argument.
    const Tensor& tensor(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }

    // Scalar arguments with the default used when the argument is omitted.
    std::int64_t integer(std::string_view name, std::optional<std::int64_t> fallback = std::nullopt) const;
    double number(std::string_view name, std::optional<double> fallback = std::nullopt) const;
    bool flag(std::string_view name, bool fallback) const;
    std::string text(std::string_view name, std::optional<std::string> fallback = std::nullopt) const;
    std::vector<std::int64_t> integers(std::string_view name, std::optional<std::vector<std::int64_t>> fallback = std::nullopt) const;
    std::vector<bool> flags(std::string_view name, std::size_t count) const;

    DType outputDType(std::size_t index = 0) const { return outputType(index).dtype; }
    // Fails unless a tensor of `dtype` and `shape` can be output `index`: its
    // declared type allows it and it stays within the tensor size limit.
    // Kernels ask before they allocate anything sized from the output.
    void requireOutput(std::size_t index, DType dtype, const Shape& shape) const;
    [[noreturn]] void fail(const std::string& message) const;
};

// Fails with the declared-versus-actual sentence unless a value of `dtype` and
// `shape` fits output `index` declared as `declared` (a non-tensor fits anything).
void checkDeclaredOutput(const Type& declared, std::size_t index, DType dtype, const Shape& shape);

}  // namespace platform::ml::mil
