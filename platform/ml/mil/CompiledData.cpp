/*
 * Reads and writes the coremldata.bin container and decodes the protobuf description inside it.
 * readCompiledData walks the fixed header to find the payload's length and bounds. It then hands
 * the payload to decodeModelDescription, which dispatches field numbers through readFunction,
 * readFeature and readArrayType; unknown fields are skipped at every level. writeCompiledData lays
 * out the same header, so both sides depend on the same offsets. The remaining functions pick
 * which program Function a load or a description entry refers to, and map type codes onto
 * MLMultiArrayDataType.
 */
#include "platform/ml/mil/CompiledData.hpp"

#include "platform/ml/mil/ProtoReader.hpp"

#include <cstring>

namespace platform::ml::mil {

namespace {

// The container: a model-type tag and the version, the "generic" name, the
// version again, then the description message and one trailer per function.
// The tag is the Model field that holds a program.
constexpr std::uint32_t kProgramTag = 502;
// The name's length is a u64 at byte 28; bytes 8 through 27 are zeros, as writeCompiledData writes
// them.
constexpr std::uint64_t kNameLengthAt = 28;
constexpr std::uint64_t kNamePadding = 32;  // the version byte and zeros
constexpr std::uint64_t kTrailerPadding = 12;

std::uint64_t readU64(std::span<const unsigned char> bytes, std::uint64_t at) {
    // Testing at > size first keeps size - at from wrapping, so a file shorter than at + 8 throws
    // instead of being read past its end.
    if (at > bytes.size() || bytes.size() - at < 8) throw ProgramError("coremldata.bin is truncated");
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

double fixedDouble(const ProtoField& field) {
    // Wire type 1 carries a 64-bit double whose bits sit in field.integer; wire type 5 carries a
    // 32-bit float, which is widened to double.
    if (field.wireType == 1) {
        double value;
        std::memcpy(&value, &field.integer, sizeof value);
        return value;
    }
    if (field.wireType == 5) {
        const auto bits = static_cast<std::uint32_t>(field.integer);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    throw ProgramError("a default value has the wrong wire type");
}

MLShape shapeOf(const ProtoField& field) {
    MLShape shape;
    // Only field 1 of the shape message holds dimensions, packed; repeated field-1 entries are
    // concatenated into one shape.
    for (const ProtoField& dims : ProtoReader(field.bytes).fields()) {
        if (dims.number != 1) continue;
        for (std::int64_t dim : ProtoReader::packedVarints(dims)) shape.push_back(dim);
    }
    return shape;
}

void readArrayType(const ProtoReader& reader, FeatureSpec& feature) {
    feature.isMultiArray = true;
    feature.dataTypeCode = static_cast<std::int64_t>(MLMultiArrayDataType::float32);  // the field's zero value
    for (const ProtoField& field : reader.fields()) {
        switch (field.number) {
            case 1:
                for (std::int64_t dim : ProtoReader::packedVarints(field)) feature.constraint.shape.push_back(dim);
                break;
            // A later type code replaces an earlier one; constraint.dataType is set from the code
            // only after the loop, so the last code wins.
            case 2: feature.dataTypeCode = static_cast<std::int64_t>(field.integer); break;
            case 21:
                for (const ProtoField& shape : reader.message(field).fields()) {
                    if (shape.number == 1) feature.constraint.enumeratedShapes.push_back(shapeOf(shape));
                }
                break;
            case 31:
                for (const ProtoField& range : reader.message(field).fields()) {
                    if (range.number != 1) continue;
                    MLSizeRange size;
                    for (const ProtoField& bound : reader.message(range).fields()) {
                        const auto value = static_cast<std::int64_t>(bound.integer);
                        if (bound.number == 1) size.lowerBound = value;
                        // A negative upper bound is not stored, so upperBound keeps its default.
                        if (bound.number == 2 && value >= 0) size.upperBound = value;
                    }
                    feature.constraint.sizeRanges.push_back(size);
                }
                break;
            // The varint is truncated to 32 bits and read as signed, so a -1 encoded as a 64-bit
            // varint comes back as -1.0.
            case 41: feature.defaultValue = static_cast<double>(static_cast<std::int32_t>(field.integer)); break;
            case 51:
            case 61: feature.defaultValue = fixedDouble(field); break;
            default: break;
        }
    }
    if (auto type = arrayTypeFromCode(feature.dataTypeCode)) feature.constraint.dataType = *type;
}

FeatureSpec readFeature(const ProtoReader& reader) {
    FeatureSpec feature;
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 1) feature.name = std::string(field.text());
        if (field.number != 3) continue;
        const ProtoReader type = reader.message(field);
        for (const ProtoField& kind : type.fields()) {
            if (kind.number == 5) readArrayType(type.message(kind), feature);
            // Within the type message, kind 5 is a plain array, kind 8 wraps one in its field 1,
            // and kind 1000 marks the feature optional; a feature of any other kind keeps
            // isMultiArray false.
            if (kind.number == 1000) feature.isOptional = kind.integer != 0;
            if (kind.number == 8) {
                const ProtoReader state = type.message(kind);
                for (const ProtoField& wrapped : state.fields()) {
                    if (wrapped.number == 1) readArrayType(state.message(wrapped), feature);
                }
            }
        }
    }
    return feature;
}

FunctionSpec readFunction(const ProtoReader& reader) {
    FunctionSpec function;
    for (const ProtoField& field : reader.fields()) {
        switch (field.number) {
            case 1: function.name = std::string(field.text()); break;
            case 2: function.inputs.push_back(readFeature(reader.message(field))); break;
            case 3: function.outputs.push_back(readFeature(reader.message(field))); break;
            case 6: function.states.push_back(readFeature(reader.message(field))); break;
            default: break;
        }
    }
    return function;
}

void readMetadata(const ProtoReader& reader, std::map<std::string, std::string>& metadata) {
    for (const ProtoField& field : reader.fields()) {
        if (field.number != 100) continue;
        std::string key;
        std::string value;
        for (const ProtoField& entry : reader.message(field).fields()) {
            if (entry.number == 1) key = std::string(entry.text());
            if (entry.number == 2) value = std::string(entry.text());
        }
        // A repeated key keeps the value of its last entry.
        metadata[key] = value;
    }
}

}  // namespace

const Function* findFunction(const Program& program, const std::string& name) {
    for (const Function& function : program.functions) {
        if (function.name == name) return &function;
    }
    return nullptr;
}

const Function* defaultFunction(const Program& program, const CompiledDescription* description) {
    // A named default that the program lacks yields null; it does not fall back to "main".
    if (description != nullptr && !description->defaultFunction.empty()) return findFunction(program, description->defaultFunction);
    if (const Function* main = findFunction(program, "main")) return main;
    // With no named default and no "main", a program with exactly one function uses it; zero or
    // several functions give null.
    return program.functions.size() == 1 ? &program.functions.front() : nullptr;
}

const Function* describedFunction(const Program& program, const CompiledDescription& description, const FunctionSpec& entry) {
    return entry.name.empty() ? defaultFunction(program, &description) : findFunction(program, entry.name);
}

std::optional<MLMultiArrayDataType> arrayTypeFromCode(std::int64_t code) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                      MLMultiArrayDataType::int32}) {
        // The code is compared with the enum's underlying value, so only these four codes are
        // recognised.
        if (static_cast<std::int64_t>(type) == code) return type;
    }
    return std::nullopt;
}

std::optional<MLMultiArrayDataType> arrayType(DType type) {
    switch (type) {
        case DType::fp16: return MLMultiArrayDataType::float16;
        case DType::fp32: return MLMultiArrayDataType::float32;
        case DType::fp64: return MLMultiArrayDataType::float64;
        case DType::int32: return MLMultiArrayDataType::int32;
        // Every other dtype, bf16 and int8 among them, has no multi-array type and yields nothing.
        default: return std::nullopt;
    }
}

CompiledDescription decodeModelDescription(std::span<const unsigned char> message) {
    const ProtoReader reader(message);
    CompiledDescription description;
    // Top-level fields 1, 10 and 13 describe a model without a function table; they are used only
    // when no field 20 appears, and then form one function with an empty name.
    FunctionSpec topLevel;
    for (const ProtoField& field : reader.fields()) {
        switch (field.number) {
            case 1: topLevel.inputs.push_back(readFeature(reader.message(field))); break;
            case 10: topLevel.outputs.push_back(readFeature(reader.message(field))); break;
            case 13: topLevel.states.push_back(readFeature(reader.message(field))); break;
            case 20: description.functions.push_back(readFunction(reader.message(field))); break;
            case 21: description.defaultFunction = std::string(field.text()); break;
            case 100: readMetadata(reader.message(field), description.metadata); break;
            default: break;
        }
    }
    if (description.functions.empty()) description.functions.push_back(std::move(topLevel));
    return description;
}

CompiledDescription readCompiledData(std::span<const unsigned char> bytes) {
    // With the "generic" name, nameLength 7 puts the payload length at 28 + 8 + 7 + 32 = 75 and
    // the payload itself at 83.
    const std::uint64_t nameLength = readU64(bytes, kNameLengthAt);
    // Bounding nameLength by the file size keeps the sum below from overflowing; readU64 then
    // rejects any offset past the end.
    if (nameLength > bytes.size()) throw ProgramError("coremldata.bin names a model kind longer than the file");
    const std::uint64_t payloadLengthAt = kNameLengthAt + 8 + nameLength + kNamePadding;
    const std::uint64_t payloadLength = readU64(bytes, payloadLengthAt);
    const std::uint64_t start = payloadLengthAt + 8;
    // readU64 at payloadLengthAt succeeded, so bytes.size() >= start and this subtraction cannot
    // wrap.
    if (payloadLength > bytes.size() - start) {
        throw ProgramError("coremldata.bin holds a description of " + std::to_string(payloadLength) + " bytes past its end");
    }
    // Only the payload is read; the per-function trailers after it are never checked.
    try {
        return decodeModelDescription(bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(payloadLength)));
    } catch (const ProgramError& error) {
        throw ProgramError("coremldata.bin holds a malformed description: " + std::string(error.what()));
    }
}

std::string writeCompiledData(const std::string& description, std::int64_t version, std::size_t functions) {
    // Appends the raw bytes of a value in the host's byte order.
    auto put = [](std::string& out, auto value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    const std::string name = "generic";
    std::string out;
    put(out, kProgramTag);
    // The version is stored here as a u32, and again after the name as its low byte.
    put(out, static_cast<std::uint32_t>(version));
    // Zero-fills bytes 8 through 27 so that the name length lands at kNameLengthAt.
    out.resize(kNameLengthAt, '\0');
    put(out, static_cast<std::uint64_t>(name.size()));
    out += name;
    out += static_cast<char>(version);
    out.append(kNamePadding - 1, '\0');
    put(out, static_cast<std::uint64_t>(description.size()));
    out += description;
    // Each function gets a 16-byte trailer: the tag followed by twelve zero bytes.
    for (std::size_t i = 0; i < functions; ++i) {
        put(out, kProgramTag);
        out.append(kTrailerPadding, '\0');
    }
    return out;
}

}  // namespace platform::ml::mil
