/*
 * Builds protobuf wire-format bytes for a model message by nesting the fieldBytes and fieldVarint
 * helpers from programtest; every result is a plain string. Types come from tensorType, stateType
 * and dictType; values wrap a type with an immediate payload, dict entries or a blob path. Op,
 * operation, block, function and program then nest operations into a program, which model wraps
 * with a version and a description. Callers build bottom-up, passing already-encoded sub-messages
 * as strings, and the fields are written in the order each builder emits them.
 */
#pragma once

#include "ProgramTestSupport.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Wire-format helpers for a `Model` message with a program, for package fixtures.
namespace modelproto {

using programtest::fieldBytes;
using programtest::fieldVarint;
using programtest::varint;

// Type codes written into a tensor type's field 1; feature takes its own code instead.
inline constexpr int kFp16 = 10, kFp32 = 11, kInt32 = 23, kInt64 = 24, kInt4 = 25, kBool = 1, kString = 2;

// Encoded fields can simply follow one another, so joining encoded parts makes one message body;
// an empty list gives an empty body.
inline std::string cat(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += part;
    return out;
}

// A tensor type; a dimension of -1 is unknown.
inline std::string tensorType(int dtype, const std::vector<std::int64_t>& dims) {
    // Field 2 carries the rank, here dims.size(), followed by one field-3 entry per dimension.
    std::string body = fieldVarint(1, static_cast<std::uint64_t>(dtype)) + fieldVarint(2, dims.size());
    for (std::int64_t dim : dims) {
        // Any negative dimension is written as an empty field-2 sub-message, a known one as a
        // field-1 message holding its size. For example, {2, -1} gives rank 2, a known 2 and an
        // unknown dimension.
        body += fieldBytes(3, dim < 0 ? fieldBytes(2, "") : fieldBytes(1, fieldVarint(1, static_cast<std::uint64_t>(dim))));
    }
    return fieldBytes(1, body);
}
// Wraps an already-encoded type twice, in field 1 inside field 5.
inline std::string stateType(const std::string& wrapped) { return fieldBytes(5, fieldBytes(1, wrapped)); }
inline std::string dictType(const std::string& key, const std::string& value) { return fieldBytes(4, fieldBytes(1, key) + fieldBytes(2, value)); }

// A name with its encoded type, the form used for block and function inputs and for op outputs.
inline std::string named(const std::string& name, const std::string& type) { return fieldBytes(1, name) + fieldBytes(2, type); }

// TensorValue payloads.
inline std::string floats(const std::vector<float>& values) {
    // Copies the floats' bytes as they lie in memory, 4 per value; the guard skips memcpy for an
    // empty list, whose data pointer may be null.
    std::string packed(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(packed.data(), values.data(), packed.size());
    return fieldBytes(1, fieldBytes(1, packed));
}
inline std::string varints(int field, const std::vector<std::int64_t>& values) {
    std::string packed;
    // Each value becomes a varint; a negative is cast to uint64 first, so -1 encodes as ten bytes.
    // The caller picks the outer field: 2 for ints, 3 for bools, 5 for longInts.
    for (std::int64_t value : values) packed += varint(static_cast<std::uint64_t>(value));
    return fieldBytes(static_cast<std::uint32_t>(field), fieldBytes(1, packed));
}
inline std::string ints(const std::vector<std::int64_t>& values) { return varints(2, values); }
inline std::string bools(const std::vector<std::int64_t>& values) { return varints(3, values); }
inline std::string longInts(const std::vector<std::int64_t>& values) { return varints(5, values); }
inline std::string strings(const std::vector<std::string>& values) {
    // Each string is its own field-1 entry, all inside one field-4 payload.
    std::string body;
    for (const std::string& value : values) body += fieldBytes(1, value);
    return fieldBytes(4, body);
}
inline std::string rawBytes(const std::string& bytes) { return fieldBytes(7, fieldBytes(1, bytes)); }

// Values: an immediate tensor, a tuple/list/dict of values, a weight reference.
inline std::string tensorValue(const std::string& type, const std::string& payload) {
    // Type at field 2, and the immediate payload wrapped in field 1 inside field 3.
    return fieldBytes(2, type) + fieldBytes(3, fieldBytes(1, payload));
}
inline std::string dictValue(const std::string& type, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string body;
    // Each key and value becomes one field-1 entry, and all entries share a single field 4 inside
    // field 3.
    for (const auto& [key, value] : entries) body += fieldBytes(1, fieldBytes(1, key) + fieldBytes(2, value));
    return fieldBytes(2, type) + fieldBytes(3, fieldBytes(4, body));
}
inline std::string blobValue(const std::string& type, const std::string& path, std::uint64_t offset) {
    // A reference by file path and byte offset instead of inline data; the offset is always
    // written, including 0.
    return fieldBytes(2, type) + fieldBytes(5, fieldBytes(1, path) + fieldVarint(2, offset));
}
// A scalar string: the type has no dimensions, so its rank is written as 0.
inline std::string stringValue(const std::string& text) { return tensorValue(tensorType(kString, {}), strings({text})); }

inline std::string entry(const std::string& key, const std::string& value) { return fieldBytes(1, key) + fieldBytes(2, value); }

// Bindings of one argument: a name or a value each.
inline std::string byName(const std::string& name) { return fieldBytes(1, fieldBytes(1, name)); }
// The value form of a binding; it shares the outer field 1 with byName and differs only in using
// inner field 2.
inline std::string byValue(const std::string& value) { return fieldBytes(1, fieldBytes(2, value)); }

// Every member except type has a default, so an Op can be brace-initialized with just its type and
// inputs.
struct Op {
    std::string type;
    std::vector<std::pair<std::string, std::string>> inputs = {};      // name, argument
    std::vector<std::string> outputs = {};                             // named types
    std::vector<std::string> blocks = {};
    std::vector<std::pair<std::string, std::string>> attributes = {};  // name, value
};

// Writes the fields grouped by kind in a fixed order: type, inputs, outputs, blocks, then
// attributes. The body is returned unwrapped, and block places it in field 3.
inline std::string operation(const Op& op) {
    std::string body = fieldBytes(1, op.type);
    for (const auto& [name, argument] : op.inputs) body += fieldBytes(2, entry(name, argument));
    for (const std::string& output : op.outputs) body += fieldBytes(3, output);
    for (const std::string& block : op.blocks) body += fieldBytes(4, block);
    for (const auto& [name, value] : op.attributes) body += fieldBytes(5, entry(name, value));
    return body;
}

// Writes inputs, then outputs, then the ops, whatever order the arguments are given in.
inline std::string block(const std::vector<std::string>& inputs, const std::vector<Op>& ops, const std::vector<std::string>& outputs) {
    std::string body;
    for (const std::string& input : inputs) body += fieldBytes(1, input);
    for (const std::string& output : outputs) body += fieldBytes(2, output);
    for (const Op& op : ops) body += fieldBytes(3, operation(op));
    return body;
}

// Names the opset twice, once at field 2 and once as the key of the field-3 entry that holds the
// body.
inline std::string function(const std::vector<std::string>& inputs, const std::string& opset, const std::string& body) {
    std::string out;
    for (const std::string& input : inputs) out += fieldBytes(1, input);
    return out + fieldBytes(2, opset) + fieldBytes(3, entry(opset, body));
}

inline std::string program(const std::vector<std::pair<std::string, std::string>>& functions,
                           const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
    // Every program starts with a fixed varint 1 at field 1, ahead of its functions and
    // attributes.
    std::string body = fieldVarint(1, 1);
    for (const auto& [name, function] : functions) body += fieldBytes(2, entry(name, function));
    for (const auto& [name, value] : attributes) body += fieldBytes(4, entry(name, value));
    return body;
}

// The program goes in field 502; the version is cast to unsigned, so a negative value would encode
// as a ten-byte varint.
inline std::string model(std::int64_t version, const std::string& description, const std::string& program) {
    return fieldVarint(1, static_cast<std::uint64_t>(version)) + fieldBytes(2, description) + fieldBytes(502, program);
}

// A description feature: a multi-array of `code` and `shape`.
inline std::string feature(const std::string& name, std::int64_t code, std::initializer_list<std::int64_t> shape) {
    // Name at field 1; the shape, packed through packedInts at field 1, and the code at field 2
    // sit inside field 5 of field 3.
    return fieldBytes(1, name) + fieldBytes(3, fieldBytes(5, programtest::packedInts(1, shape) + fieldVarint(2, static_cast<std::uint64_t>(code))));
}

}  // namespace modelproto
