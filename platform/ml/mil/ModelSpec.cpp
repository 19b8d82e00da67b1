/*
 * Decodes a serialized model message into the same Program tree the text parser produces, so a
 * binary package and model.mil text end in one form. decodeModelSpec walks the top-level fields,
 * and the program field descends through function, block, operation and argument readers. Every
 * value goes through valueType for its declared type, then through immediateValue or a blob
 * reference for its contents. Every helper reports bad input by throwing ProgramError through
 * fail, so a half-built Program never escapes. Names pass through identifier so that the printed
 * program stays parseable.
 */
#include "platform/ml/mil/ModelSpec.hpp"

#include "platform/ml/mil/BlobFile.hpp"
#include "platform/ml/mil/Lexer.hpp"
#include "platform/ml/mil/Plan.hpp"
#include "platform/ml/mil/Printer.hpp"
#include "platform/ml/mil/ProtoReader.hpp"

#include <array>
#include <cstring>
#include <limits>

namespace platform::ml::mil {

namespace {

// Field number of the program inside the model message. Any other length-delimited field from
// kFirstKindField up marks a model of another kind.
constexpr std::uint32_t kProgramField = 502;
// Model kinds sit in one field range of the message.
constexpr std::uint32_t kFirstKindField = 200;

// Every decoding error leaves through here as ProgramError, and the helpers below rely on it never
// returning.
[[noreturn]] void fail(const std::string& message) { throw ProgramError(message); }

// Names reach model.mil unquoted: anything but an identifier could change
// what the printed program says.
const std::string& identifier(const std::string& name, const char* what) {
    // Returns the argument itself, so callers can check a name and store it in one expression.
    if (!isIdentifier(name)) fail("the " + std::string(what) + " \"" + name + "\" is not a valid name");
    return name;
}

std::string text(const ProtoField& field) {
    // Wire type 2 is length-delimited. A string that arrives as a varint or a fixed number is
    // rejected rather than read as bytes.
    if (field.wireType != 2) fail("protobuf field " + std::to_string(field.number) + " is not a string");
    return std::string(field.text());
}

// A map entry's key (field 1) and its value field (field 2).
std::pair<std::string, std::optional<ProtoField>> mapEntry(const ProtoReader& entry) {
    // A missing key leaves first empty, while a missing value fails. If either field repeats, the
    // last one read wins.
    std::pair<std::string, std::optional<ProtoField>> result;
    for (const ProtoField& field : entry.fields()) {
        if (field.number == 1) result.first = text(field);
        if (field.number == 2) result.second = field;
    }
    if (!result.second) fail("the map entry \"" + result.first + "\" has no value");
    return result;
}

// Repeated fixed-width numbers, packed or one per field.
template <class T>
void fixedValues(const ProtoField& field, std::vector<T>& out) {
    // In packed form one length-delimited field carries the values back to back: 12 bytes of
    // floats give three values, while 10 bytes fail.
    if (field.wireType == 2) {
        if (field.bytes.size() % sizeof(T) != 0) fail("a packed number list has a partial number");
        for (std::size_t at = 0; at < field.bytes.size(); at += sizeof(T)) {
            T value;
            std::memcpy(&value, field.bytes.data() + at, sizeof(T));
            out.push_back(value);
        }
        return;
    }
    // In unpacked form each field carries one value, on wire type 5 (32-bit) for a 4-byte T and
    // wire type 1 (64-bit) for an 8-byte T.
    if (field.wireType != (sizeof(T) == 4 ? 5u : 1u)) fail("a number list has the wrong wire type");
    T value;
    if constexpr (sizeof(T) == 4) {
        // The reader keeps a fixed field's raw bits in a 64-bit integer. Truncating to 32 bits and
        // copying reinterprets them as the float, with no numeric conversion.
        const auto bits = static_cast<std::uint32_t>(field.integer);
        std::memcpy(&value, &bits, sizeof value);
    } else {
        std::memcpy(&value, &field.integer, sizeof value);
    }
    out.push_back(value);
}

// Field 2 marks an unknown dimension, and field 1 holds a message whose own field 1 is the size.
// Whichever of the two comes first decides.
std::int64_t dimension(const ProtoReader& reader) {
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 2) return kUnknownDim;
        if (field.number != 1) continue;
        for (const ProtoField& size : reader.message(field).fields()) {
            if (size.number != 1) continue;
            // Sizes arrive as unsigned varints, and anything above the int64 maximum cannot be
            // stored as a size.
            if (size.integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail("a dimension is too large");
            return static_cast<std::int64_t>(size.integer);
        }
        // A known dimension with no size field reads as 0, the protobuf default for an absent
        // number.
        return 0;
    }
    fail("a dimension is neither known nor unknown");
}

Type valueType(const ProtoReader& reader);

Type tensorType(const ProtoReader& reader) {
    // An absent rank reads as 0, so a scalar may omit both rank and dimensions, while rank 2 with
    // three dimension fields fails.
    std::int64_t code = 0;
    std::optional<std::int64_t> rank;
    std::vector<std::int64_t> dims;
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 1) code = static_cast<std::int64_t>(field.integer);
        if (field.number == 2) rank = static_cast<std::int64_t>(field.integer);
        if (field.number == 3) dims.push_back(dimension(reader.message(field)));
    }
    auto dtype = dtypeFromProtoCode(code);
    if (!dtype) fail("a tensor has the unknown data type " + std::to_string(code));
    // A negative rank means unknown rank, which a Shape here cannot represent.
    if (rank.value_or(0) < 0) fail("tensors of unknown rank cannot be run here");
    if (rank.value_or(0) != static_cast<std::int64_t>(dims.size())) fail("a tensor's rank and dimensions disagree");
    return Type::tensor(*dtype, std::move(dims));
}

// A tuple lists every item in repeated field 1. Lists, dicts and states take one item type from
// field 1. A dict adds a value type in field 2, and a list adds a length in field 2 that lands in
// dims, kUnknownDim when absent.
Type nestedType(Type::Kind kind, const ProtoReader& reader) {
    Type result;
    result.kind = kind;
    std::optional<Type> key;
    std::optional<Type> value;
    std::int64_t length = kUnknownDim;
    for (const ProtoField& field : reader.fields()) {
        if (kind == Type::Kind::tuple && field.number == 1) result.items.push_back(valueType(reader.message(field)));
        if (kind != Type::Kind::tuple && field.number == 1) key = valueType(reader.message(field));
        if (kind == Type::Kind::dict && field.number == 2) value = valueType(reader.message(field));
        if (kind == Type::Kind::list && field.number == 2) length = dimension(reader.message(field));
    }
    if (kind == Type::Kind::tuple) return result;
    // Items end up ordered key then value, so a dict's items are [key, value] and a list's are
    // [element].
    if (!key || (kind == Type::Kind::dict && !value)) fail("a list, dict or state type lacks its item types");
    result.items.push_back(*key);
    if (kind == Type::Kind::dict) result.items.push_back(*value);
    if (kind == Type::Kind::list) result.dims.push_back(length);
    if (kind == Type::Kind::state && key->kind != Type::Kind::tensor) fail("a state must wrap a tensor");
    return result;
}

Type valueType(const ProtoReader& reader) {
    // The first field numbered 1 to 5 picks the type's kind, and other field numbers are skipped.
    for (const ProtoField& field : reader.fields()) {
        switch (field.number) {
            case 1: return tensorType(reader.message(field));
            case 2: return nestedType(Type::Kind::list, reader.message(field));
            case 3: return nestedType(Type::Kind::tuple, reader.message(field));
            case 4: return nestedType(Type::Kind::dict, reader.message(field));
            case 5: return nestedType(Type::Kind::state, reader.message(field));
            default: break;
        }
    }
    fail("a value type is empty");
}

void storeInteger(Tensor& tensor, std::int64_t index, std::int64_t value) {
    const DType dtype = tensor.dtype();
    const int bits = packedBits(dtype);
    // Booleans turn any nonzero value into 1 and skip the range test.
    if (dtype == DType::boolean) value = value != 0;
    // uint64 values are written as raw bits, so a negative int64 becomes a large unsigned value.
    // The signed range test below could not express the full unsigned range.
    if (dtype == DType::uint64) {
        static_cast<std::uint64_t*>(tensor.mutableData())[index] = static_cast<std::uint64_t>(value);
        return;
    }
    if (bits < 64 && dtype != DType::boolean) {
        // The bounds come from the bit width: 8 signed bits give -128..127 and 8 unsigned bits
        // give 0..255. 64-bit types skip the test because every int64 fits.
        const std::int64_t low = isSigned(dtype) ? -(std::int64_t{1} << (bits - 1)) : 0;
        const std::int64_t high = isSigned(dtype) ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
        if (value < low || value > high) fail(std::to_string(value) + " does not fit " + std::string(dtypeName(dtype)));
    }
    tensor.setInteger(index, value);
}

// Raw little-endian elements: packed bits for sub-byte types, storage bytes otherwise.
Tensor bytesTensor(DType dtype, Shape shape, std::span<const unsigned char> bytes) {
    // Sub-byte types are bit-packed, while booleans take one byte per element here.
    const int bits = packedBits(dtype);
    const bool packed = bits < 8 && dtype != DType::boolean;
    const std::size_t size = storageSize(dtype);
    // A vector of open length takes its length from the bytes: 3 bytes of a 4-bit type give 6
    // elements, and 12 bytes of a 4-byte type give 3.
    if (shape == Shape{kUnknownDim}) {
        shape = {static_cast<std::int64_t>(packed ? bytes.size() * 8 / static_cast<std::size_t>(bits) : bytes.size() / size)};
    }
    const std::int64_t count = elementCount(shape);
    // The byte count must match the shape exactly, so leftover bytes or a partial element fail
    // instead of being ignored.
    const bool fits = packed ? bytes.size() == packedByteCount(count, dtype)
                             : bytes.size() % size == 0 && static_cast<std::uint64_t>(bytes.size() / size) == static_cast<std::uint64_t>(count);
    if (!fits) fail("a byte value has the wrong number of bytes for " + shapeString(shape));
    Tensor tensor = Tensor::make(dtype, std::move(shape));
    if (packed) {
        unpackBits(bytes, count, bits, isSigned(dtype), tensor.mutableData());
    } else if (dtype == DType::boolean) {
        for (std::int64_t i = 0; i < count; ++i) tensor.setInteger(i, bytes[static_cast<std::size_t>(i)] != 0);
    } else if (!bytes.empty()) {
        std::memcpy(tensor.mutableData(), bytes.data(), bytes.size());
    }
    return tensor;
}

// TensorValue holds one list, by field number; each keeps its values in its field 1.
constexpr std::array<const char*, 8> kListNames = {"", "floats", "int32s", "bools", "strings", "int64s", "doubles", "raw bytes"};

// Raw bytes suit any type but strings; other lists must be of the type's kind.
bool listSuits(std::uint32_t kind, DType dtype) {
    // List 4 carries strings and only strings. Raw bytes (7) then suit every other type. Floats
    // (1) and doubles (6) suit exactly the float types, and int32s, bools and int64s (2, 3, 5)
    // suit the rest. An int32 tensor given as bools passes, while a float tensor given as int64s
    // fails.
    if ((kind == 4) != (dtype == DType::string)) return false;
    return kind == 4 || kind == 7 || (kind == 1 || kind == 6) == isFloat(dtype);
}

// A declared shape may leave a vector's length open; the values give it.
Tensor tensorValue(const ProtoReader& reader, const Type& type) {
    const DType dtype = type.dtype;
    Shape shape = type.dims;
    // Only a rank-1 shape may stay open, because its one length is the element count; [?, 3]
    // cannot be sized from the values.
    for (std::int64_t dim : shape) {
        if (dim == kUnknownDim && shape.size() != 1) fail("an immediate value needs a known shape");
    }
    std::optional<ProtoField> holder;
    for (const ProtoField& field : reader.fields()) {
        // If several lists appear, the last one read is used.
        if (field.number >= 1 && field.number <= 7) holder = field;
    }
    if (!holder) fail("a tensor value is empty");
    const ProtoReader list = reader.message(*holder);
    const std::uint32_t kind = holder->number;
    // kind lies within 1..7 here, so the name lookup stays inside kListNames.
    if (!listSuits(kind, dtype)) fail("the " + printType(type) + " value is given as " + kListNames[kind]);
    std::vector<std::string> strings;
    std::vector<double> numbers;
    std::vector<std::int64_t> integers;
    std::span<const unsigned char> bytes;
    // Each field 1 of the list adds values, and repeated fields append. Raw bytes are the
    // exception: the last field replaces earlier ones.
    for (const ProtoField& item : list.fields()) {
        if (item.number != 1) continue;
        if (kind == 4) {
            strings.push_back(text(item));
        } else if (kind == 7) {
            bytes = item.bytes;
        } else if (kind == 1) {
            // Floats are read at their own 4-byte width and then widened into numbers, while
            // doubles are read straight into it.
            std::vector<float> floats;
            fixedValues(item, floats);
            numbers.insert(numbers.end(), floats.begin(), floats.end());
        } else if (kind == 6) {
            fixedValues(item, numbers);
        } else {
            // int32 values travel sign-extended to 64 bits.
            for (std::int64_t value : ProtoReader::packedVarints(item)) integers.push_back(kind == 2 ? static_cast<std::int32_t>(value) : value);
        }
    }
    if (kind == 7) return bytesTensor(dtype, std::move(shape), bytes);
    const bool floating = kind == 1 || kind == 6;
    // Strings, floats and integers each collect in their own vector, and count is the size of the
    // one that the list kind filled.
    const std::size_t count = kind == 4 ? strings.size() : floating ? numbers.size() : integers.size();
    // For example, a [?] int32 tensor given five int32s becomes [5].
    if (shape == Shape{kUnknownDim}) shape = {static_cast<std::int64_t>(count)};
    if (static_cast<std::int64_t>(count) != elementCount(shape)) {
        fail("a value holds " + std::to_string(count) + " elements but " + shapeString(shape) + " needs " +
             std::to_string(elementCount(shape)));
    }
    if (kind == 4) return Tensor::strings(std::move(shape), std::move(strings));
    Tensor tensor = Tensor::make(dtype, std::move(shape));
    // Floats and doubles go in through setNumber. Every integer list goes through storeInteger, so
    // out-of-range values fail instead of wrapping.
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (floating) {
            tensor.setNumber(index, numbers[i]);
        } else {
            storeInteger(tensor, index, integers[i]);
        }
    }
    return tensor;
}

Literal value(const ProtoReader& reader);

// Each field 1 is one item. With pairs set, each item is a dict entry whose key (1) and value (2)
// are appended in turn, so a dict of n entries yields 2n literals.
void itemValues(const ProtoReader& reader, std::vector<Literal>& items, bool pairs) {
    for (const ProtoField& field : reader.fields()) {
        if (field.number != 1) continue;
        const ProtoReader item = reader.message(field);
        if (!pairs) {
            items.push_back(value(item));
            continue;
        }
        std::optional<Literal> key;
        std::optional<Literal> entry;
        for (const ProtoField& part : item.fields()) {
            if (part.number == 1) key = value(item.message(part));
            if (part.number == 2) entry = value(item.message(part));
        }
        if (!key || !entry) fail("a dict entry lacks its key or value");
        items.push_back(std::move(*key));
        items.push_back(std::move(*entry));
    }
}

Literal immediateValue(const ProtoReader& reader, const Type& type) {
    Literal literal;
    literal.type = type;
    for (const ProtoField& field : reader.fields()) {
        const ProtoReader inner = reader.message(field);
        // Field 1 is a tensor value, and fields 2, 3 and 4 are a tuple, list and dict. The first
        // such field decides and the rest are ignored.
        switch (field.number) {
            case 1:
                if (type.kind != Type::Kind::tensor) fail("a tensor value for a " + std::string(type.kind == Type::Kind::state ? "state" : "non-tensor") + " type");
                literal.tensor = tensorValue(inner, type);
                return literal;
            case 2:
            case 3:
            case 4: {
                const Type::Kind kind = field.number == 2 ? Type::Kind::tuple : field.number == 3 ? Type::Kind::list : Type::Kind::dict;
                if (type.kind != kind) fail("a value does not match its type");
                literal.kind = kind == Type::Kind::tuple ? Literal::Kind::tuple : kind == Type::Kind::list ? Literal::Kind::list : Literal::Kind::dict;
                itemValues(inner, literal.items, kind == Type::Kind::dict);
                // A tuple must match its declared item count. A list is checked only when
                // nestedType recorded a known length, which it always pushes into dims.front() for
                // lists.
                if (kind == Type::Kind::tuple && literal.items.size() != type.items.size()) fail("a tuple value has the wrong count");
                if (kind == Type::Kind::list && type.dims.front() != kUnknownDim &&
                    static_cast<std::int64_t>(literal.items.size()) != type.dims.front()) {
                    fail("a list value has the wrong count");
                }
                return literal;
            }
            default: break;
        }
    }
    fail("an immediate value is empty");
}

// A value carries its type in field 2 and its contents in field 3 (inline) or field 5 (a blob file
// reference). The inline contents win when both appear.
Literal value(const ProtoReader& reader) {
    std::optional<Type> type;
    std::optional<ProtoField> immediate;
    std::optional<ProtoField> blob;
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 2) type = valueType(reader.message(field));
        if (field.number == 3) immediate = field;
        if (field.number == 5) blob = field;
    }
    if (!type) fail("a value has no type");
    if (immediate) return immediateValue(reader.message(*immediate), *type);
    if (!blob) fail("a value holds nothing");
    if (type->kind != Type::Kind::tensor) fail("weights must be tensors");
    // Blob tensors need every dimension known, so that the type alone fixes how many bytes to
    // read.
    for (std::int64_t dim : type->dims) {
        if (dim == kUnknownDim) fail("weights need a fully known shape");
    }
    Literal literal;
    literal.kind = Literal::Kind::blob;
    literal.type = *type;
    const ProtoReader file = reader.message(*blob);
    // The path is in field 1 and the byte offset in field 2. Either may be absent, and then keeps
    // the Literal's default.
    for (const ProtoField& field : file.fields()) {
        if (field.number == 1) literal.blob.path = text(field);
        if (field.number == 2) literal.blob.offset = field.integer;
    }
    return literal;
}

// Takes the parent reader and the map-entry field, because the entry message is opened from the
// parent.
Attribute attribute(const ProtoReader& reader, const ProtoField& entryField) {
    const ProtoReader entry = reader.message(entryField);
    auto [name, valueField] = mapEntry(entry);
    return Attribute{identifier(name, "attribute"), value(entry.message(*valueField))};
}

NamedType namedType(const ProtoReader& reader) {
    NamedType result;
    bool typed = false;
    // The name is in field 1 and the type in field 2. A missing type fails after the name check.
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 1) result.name = text(field);
        if (field.number == 2) {
            result.type = valueType(reader.message(field));
            typed = true;
        }
    }
    identifier(result.name, "value");
    if (!typed) fail("\"" + result.name + "\" has no type");
    return result;
}

// The first field numbered 1 or 2 decides: a name refers to another value, and field 2 holds a
// literal shared through a const pointer.
Binding binding(const ProtoReader& reader) {
    Binding result;
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 1) {
            result.kind = Binding::Kind::name;
            result.name = identifier(text(field), "value");
            return result;
        }
        if (field.number == 2) {
            result.kind = Binding::Kind::literal;
            result.literal = std::make_shared<const Literal>(value(reader.message(field)));
            return result;
        }
    }
    fail("an argument binds nothing");
}

// One binding stands for itself; several form a variadic list.
Binding argument(const std::string& name, const ProtoReader& reader) {
    // Repeated field 1 holds the bindings. A single binding is unwrapped, so non-variadic
    // arguments stay plain names or literals, and two or more stay a list.
    Binding result;
    result.kind = Binding::Kind::list;
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 1) result.items.push_back(binding(reader.message(field)));
    }
    if (result.items.empty()) fail("the argument " + name + " binds nothing");
    if (result.items.size() == 1) return result.items.front();
    return result;
}

Block block(const ProtoReader& reader);

// Fields are read in wire order: type (1), input map entries (2), outputs (3), nested blocks (4)
// and attributes (5). Inputs keep that order.
Operation operation(const ProtoReader& reader) {
    Operation result;
    for (const ProtoField& field : reader.fields()) {
        switch (field.number) {
            case 1: result.type = identifier(text(field), "op type"); break;
            case 2: {
                const ProtoReader entry = reader.message(field);
                auto [name, argumentField] = mapEntry(entry);
                result.inputs.emplace_back(identifier(name, "argument"), argument(name, entry.message(*argumentField)));
                break;
            }
            case 3: result.outputs.push_back(namedType(reader.message(field))); break;
            case 4: result.blocks.push_back(block(reader.message(field))); break;
            case 5: result.attributes.push_back(attribute(reader, field)); break;
            default: break;
        }
    }
    // Only the op type is required, so an op with no inputs or outputs still decodes.
    if (result.type.empty()) fail("an operation has no type");
    return result;
}

// Inputs (1) are typed values, outputs (2) are only the names of values produced inside, and
// operations (3) keep program order.
Block block(const ProtoReader& reader) {
    Block result;
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 1) result.inputs.push_back(namedType(reader.message(field)));
        if (field.number == 2) result.outputs.push_back(identifier(text(field), "block output"));
        if (field.number == 3) result.operations.push_back(operation(reader.message(field)));
    }
    return result;
}

// "CoreML7" is the text's "ios17".
std::string opsetTag(const std::string& opset) {
    // rfind at position 0 is a prefix test. A string without the prefix fails, as does one for
    // which opsetVersion reports 0.
    const int version = opset.rfind("CoreML", 0) == 0 ? opsetVersion(opset) : 0;
    if (version == 0) fail("the opset \"" + opset + "\" is unknown");
    return "ios" + std::to_string(version);
}

Function function(const std::string& name, const ProtoReader& reader) {
    Function result;
    result.name = identifier(name, "function");
    // Blocks are keyed by opset, and the opset field may come after them on the wire. The entries
    // are therefore kept until all fields are read and matched afterwards.
    std::vector<std::pair<std::string, ProtoField>> specializations;
    for (const ProtoField& field : reader.fields()) {
        switch (field.number) {
            case 1: result.inputs.push_back(namedType(reader.message(field))); break;
            case 2: result.opset = text(field); break;
            case 3: {
                auto [key, blockField] = mapEntry(reader.message(field));
                specializations.emplace_back(key, *blockField);
                break;
            }
            case 4: result.attributes.push_back(attribute(reader, field)); break;
            default: break;
        }
    }
    bool found = false;
    // Only a block whose key equals the declared opset is used, and the others are dropped. With
    // duplicate keys the last match wins.
    for (const auto& [key, blockField] : specializations) {
        if (key != result.opset) continue;
        result.body = block(reader.message(blockField));
        found = true;
    }
    if (!found) fail("the function " + name + " has no block for its opset \"" + result.opset + "\"");
    // The opset is converted only after matching, because block keys use the message's own
    // spelling.
    result.opset = opsetTag(result.opset);
    return result;
}

Program program(const ProtoReader& reader) {
    Program result;
    // The version is fixed here rather than read from the message.
    result.version = "1.3";
    // Functions come as map entries in field 2 and program attributes in field 4, and both keep
    // wire order.
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 2) {
            const ProtoReader entry = reader.message(field);
            auto [name, functionField] = mapEntry(entry);
            result.functions.push_back(function(name, entry.message(*functionField)));
        }
        if (field.number == 4) result.attributes.push_back(attribute(reader, field));
    }
    return result;
}

// Used only for the message: field 500 and fields 200 to 202 get names, and any other number is
// reported as it is.
std::string kindName(std::uint32_t field) {
    if (field == 500) return "a neural network";
    if (field >= 200 && field <= 202) return "a pipeline of models";
    return "a model of another kind (field " + std::to_string(field) + ")";
}

}  // namespace

ModelSpec decodeModelSpec(std::span<const unsigned char> bytes) {
    const ProtoReader reader(bytes);
    ModelSpec spec;
    // Field 1 is the format version and field 2 the description, which is kept as raw text.
    for (const ProtoField& field : reader.fields()) {
        if (field.number == 1) spec.formatVersion = static_cast<std::int64_t>(field.integer);
        if (field.number == 2) spec.description = text(field);
        if (field.number == kProgramField) {
            spec.program = program(reader.message(field));
        } else if (field.number >= kFirstKindField && field.wireType == 2 && spec.otherKind.empty()) {
            spec.otherKind = kindName(field.number);
        }
    }
    // A program wins: a message holding both a program and another kind's field reports only the
    // program.
    if (spec.program) spec.otherKind.clear();
    return spec;
}

}  // namespace platform::ml::mil
