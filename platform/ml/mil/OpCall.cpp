/*
 * Builds typed argument readers and output checks on top of the virtual find and outputType that
 * each OpCall implementation supplies. Each reader looks its name up once. An absent argument
 * returns the fallback or fails, and a present one must hold the expected count and kind before a
 * value is read. Errors throw ProgramError with the message as given.
 */
#include "platform/ml/mil/OpCall.hpp"

#include "platform/ml/mil/Printer.hpp"

namespace platform::ml::mil {

void OpCall::fail(const std::string& message) const { throw ProgramError(message); }

void checkDeclaredOutput(const Type& declared, std::size_t index, DType dtype, const Shape& shape) {
    // Only tensor declarations constrain the value, and an axis declared unknown accepts any
    // length. A declared [1, ?] accepts [1, 7] but rejects [2, 7] and [1, 7, 1].
    if (declared.kind != Type::Kind::tensor) return;
    bool fits = dtype == declared.dtype && shape.size() == declared.dims.size();
    for (std::size_t axis = 0; fits && axis < declared.dims.size(); ++axis) {
        fits = declared.dims[axis] == kUnknownDim || declared.dims[axis] == shape[axis];
    }
    if (!fits) {
        throw ProgramError("output " + std::to_string(index) + " is " + std::string(dtypeName(dtype)) + " " + shapeString(shape) +
                           " but is declared " + printType(declared));
    }
}

void OpCall::requireOutput(std::size_t index, DType dtype, const Shape& shape) const {
    // An index past the declared outputs skips the declaration check but is still held to the size
    // limit.
    if (index < outputCount()) checkDeclaredOutput(outputType(index), index, dtype, shape);
    requireTensorFits(dtype, shape);
}

const Tensor& OpCall::tensor(std::string_view name) const {
    const Tensor* value = find(name);
    if (value == nullptr) fail("needs the argument '" + std::string(name) + "'");
    return *value;
}

std::int64_t OpCall::integer(std::string_view name, std::optional<std::int64_t> fallback) const {
    const Tensor* value = find(name);
    if (value == nullptr) {
        if (!fallback) fail("needs the argument '" + std::string(name) + "'");
        return *fallback;
    }
    // Only the element count is checked, so a [1, 1] tensor passes as a scalar.
    if (value->count() != 1 || value->dtype() == DType::string) fail("'" + std::string(name) + "' must be one number");
    return value->integer(0);
}

double OpCall::number(std::string_view name, std::optional<double> fallback) const {
    const Tensor* value = find(name);
    if (value == nullptr) {
        if (!fallback) fail("needs the argument '" + std::string(name) + "'");
        return *fallback;
    }
    if (value->count() != 1 || value->dtype() == DType::string) fail("'" + std::string(name) + "' must be one number");
    return value->number(0);
}

bool OpCall::flag(std::string_view name, bool fallback) const {
    const Tensor* value = find(name);
    if (value == nullptr) return fallback;
    if (value->count() != 1 || value->dtype() == DType::string) fail("'" + std::string(name) + "' must be one value");
    // Any nonzero number reads as true. Unlike the other scalar readers, an absent flag never
    // fails.
    return value->number(0) != 0.0;
}

std::string OpCall::text(std::string_view name, std::optional<std::string> fallback) const {
    const Tensor* value = find(name);
    if (value == nullptr) {
        if (!fallback) fail("needs the argument '" + std::string(name) + "'");
        return *fallback;
    }
    if (value->dtype() != DType::string || value->count() != 1) fail("'" + std::string(name) + "' must be one string");
    return value->stringValues().front();
}

std::vector<std::int64_t> OpCall::integers(std::string_view name, std::optional<std::vector<std::int64_t>> fallback) const {
    const Tensor* value = find(name);
    if (value == nullptr) {
        if (!fallback) fail("needs the argument '" + std::string(name) + "'");
        return *fallback;
    }
    // A scalar passes as a one-element list, while rank 2 and above fail.
    if (value->dtype() == DType::string || value->rank() > 1) fail("'" + std::string(name) + "' must be a list of integers");
    return mil::integers(*value);
}

std::vector<bool> OpCall::flags(std::string_view name, std::size_t count) const {
    const Tensor* value = find(name);
    // An absent argument gives count false values. A present one must have exactly count elements,
    // whatever its shape.
    std::vector<bool> result(count, false);
    if (value == nullptr) return result;
    if (static_cast<std::size_t>(value->count()) != count) {
        fail("'" + std::string(name) + "' needs " + std::to_string(count) + " values");
    }
    for (std::size_t index = 0; index < count; ++index) result[index] = value->number(static_cast<std::int64_t>(index)) != 0.0;
    return result;
}

}  // namespace platform::ml::mil
