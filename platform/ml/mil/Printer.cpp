/*
 * Turns a parsed program back into text by appending to one shared output string. printProgram
 * visits each function, block() visits each operation, and operation() prints the op's outputs,
 * its inputs sorted by name and its attributes sorted by name, then recurses into any nested
 * blocks. Each nested level indents its ops four spaces past the enclosing closing brace. Literals
 * print as their type followed by their value in parentheses; tensors print as nested bracket
 * lists, and floats print in hexadecimal so the exact bits survive a round trip.
 */
#include "platform/ml/mil/Printer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ml::mil {

namespace {

// Puts a backslash before each quote and backslash, and writes a newline as \n; other characters
// pass through unchanged. For example, a"b becomes "a\"b".
std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') result += '\\';
        if (c == '\n') {
            result += "\\n";
            continue;
        }
        result += c;
    }
    return result + "\"";
}

std::string dimText(std::int64_t dim) { return dim == kUnknownDim ? "?" : std::to_string(dim); }

// Reads the element at a flat index. Booleans print as true or false, and uint64 is read directly
// from the buffer. Other non-float types go through integer(). Finite floats use %a: 0.5 prints as
// 0x1p-1, which parses back with no rounding. NaN and the infinities get fixed words instead.
std::string element(const Tensor& tensor, std::int64_t index) {
    const DType dtype = tensor.dtype();
    if (dtype == DType::string) return quoted(tensor.stringValues()[static_cast<std::size_t>(index)]);
    if (dtype == DType::boolean) return tensor.integer(index) != 0 ? "true" : "false";
    if (dtype == DType::uint64) return std::to_string(static_cast<const std::uint64_t*>(tensor.data())[index]);
    if (!isFloat(dtype)) return std::to_string(tensor.integer(index));
    const double value = tensor.number(index);
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// The shared index advances once per element, so elements come out in row-major order. For shape
// [2, 3] the output is [[e0, e1, e2], [e3, e4, e5]]. A rank-0 tensor prints its single element
// bare, and an axis of length 0 prints [].
void nested(const Tensor& tensor, std::size_t axis, std::int64_t& index, std::string& out) {
    if (axis == tensor.rank()) {
        out += element(tensor, index++);
        return;
    }
    out += '[';
    for (std::int64_t item = 0; item < tensor.shape()[axis]; ++item) {
        if (item > 0) out += ", ";
        nested(tensor, axis + 1, index, out);
    }
    out += ']';
}

// Declared ahead because raw and rawItems call each other for nested tuples and lists.
std::string raw(const Literal& literal);

std::string rawItems(const std::vector<Literal>& items, char open, char close) {
    std::string out(1, open);
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) out += ", ";
        out += raw(items[index]);
    }
    return out + close;
}

std::string raw(const Literal& literal) {
    switch (literal.kind) {
        case Literal::Kind::tensor: {
            std::string out;
            std::int64_t index = 0;
            nested(literal.tensor, 0, index, out);
            return out;
        }
        case Literal::Kind::blob:
            return "BLOBFILE(path = string(" + quoted(literal.blob.path) + "), offset = uint64(" +
                   std::to_string(literal.blob.offset) + "))";
        case Literal::Kind::tuple: return rawItems(literal.items, '(', ')');
        case Literal::Kind::list: return rawItems(literal.items, '[', ']');
        // Dict items are stored flat as key, value, key, value, so k1, v1, k2, v2 prints {{k1,
        // v1}, {k2, v2}}. The loop requires a full pair, so an unpaired last item is not printed.
        case Literal::Kind::dict: {
            std::string out = "{";
            for (std::size_t index = 0; index + 1 < literal.items.size(); index += 2) {
                if (index > 0) out += ", ";
                out += "{" + raw(literal.items[index]) + ", " + raw(literal.items[index + 1]) + "}";
            }
            return out + "}";
        }
    }
    return {};
}

std::string typedValue(const Literal& literal) {
    // A literal whose type leaves dims open is printed with the dims it holds.
    Type type = literal.type;
    if (literal.kind == Literal::Kind::tensor && literal.tensor.defined()) type.dims = literal.tensor.shape();
    return printType(type) + "(" + raw(literal) + ")";
}

// An op's name is printed among its attributes.
std::vector<Attribute> withName(std::vector<Attribute> list, const std::string& name) {
    // With no name, the list is returned as is. Otherwise a scalar string attribute called "name"
    // is added, and attributes() later sorts it in with the rest.
    if (name.empty()) return list;
    Attribute attribute{"name", {}};
    attribute.value.type = Type::tensor(DType::string, {});
    attribute.value.tensor = Tensor::strings({}, {name});
    list.push_back(std::move(attribute));
    return list;
}

// The list is taken by value, so sorting does not reorder the caller's attributes. An empty list
// gives an empty string, so an op with no attributes prints no brackets.
std::string attributes(std::vector<Attribute> list) {
    if (list.empty()) return {};
    std::sort(list.begin(), list.end(), [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
    std::string out = "[";
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (index > 0) out += ", ";
        out += list[index].name + " = " + typedValue(list[index].value);
    }
    return out + "]";
}

// Names print bare, literals print with their type, and lists print as a parenthesised group,
// recursing into their items.
std::string binding(const Binding& value) {
    switch (value.kind) {
        case Binding::Kind::name: return value.name;
        case Binding::Kind::literal: return typedValue(*value.literal);
        case Binding::Kind::list: {
            std::string out = "(";
            for (std::size_t index = 0; index < value.items.size(); ++index) {
                if (index > 0) out += ", ";
                out += binding(value.items[index]);
            }
            return out + ")";
        }
    }
    return {};
}

std::string parameters(const std::vector<NamedType>& list) {
    std::string out = "(";
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (index > 0) out += ", ";
        out += printType(list[index].type) + " " + list[index].name;
    }
    return out + ")";
}

std::string names(const std::vector<std::string>& list) {
    std::string out = "(";
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (index > 0) out += ", ";
        out += list[index];
    }
    return out + ")";
}

void block(const Block& body, int indent, std::string& out);

// Outputs and " = " are written only when the op has outputs. Inputs are copied and stable-sorted
// by parameter name, so bindings that share a name keep their original order.
void operation(const Operation& op, int indent, std::string& out) {
    out += std::string(static_cast<std::size_t>(indent), ' ');
    for (std::size_t index = 0; index < op.outputs.size(); ++index) {
        if (index > 0) out += ", ";
        out += printType(op.outputs[index].type) + " " + op.outputs[index].name;
    }
    if (!op.outputs.empty()) out += " = ";
    auto inputs = op.inputs;
    std::stable_sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += op.type + "(";
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        if (index > 0) out += ", ";
        out += inputs[index].first + " = " + binding(inputs[index].second);
    }
    out += ")" + attributes(withName(op.attributes, op.name));
    // Each nested block takes its parameter list, when it has one, and closes at the op's own
    // indent.
    for (const Block& nestedBlock : op.blocks) {
        out += " ";
        if (!nestedBlock.inputs.empty()) out += parameters(nestedBlock.inputs) + " ";
        block(nestedBlock, indent, out);
        out.pop_back();  // the block's newline: ";" or the next block follows
    }
    out += ";\n";
}

// The block ends with "} -> (outputs)" and a newline. Callers remove that newline so ";" or the
// next block can follow the brace on the same line.
void block(const Block& body, int indent, std::string& out) {
    out += "{\n";
    for (const Operation& op : body.operations) operation(op, indent + 4, out);
    out += std::string(static_cast<std::size_t>(indent), ' ') + "} -> " + names(body.outputs) + "\n";
}

}  // namespace

// A tensor type with no dims prints as its bare dtype name, such as int32. Otherwise it prints as
// tensor<fp32, [1, ?]>, with unknown dims shown as ?. State and list types print their first item,
// and a list also prints its first dim as the length.
std::string printType(const Type& type) {
    switch (type.kind) {
        case Type::Kind::tensor: {
            if (type.dims.empty()) return std::string(dtypeName(type.dtype));
            std::string out = "tensor<" + std::string(dtypeName(type.dtype)) + ", [";
            for (std::size_t axis = 0; axis < type.dims.size(); ++axis) {
                if (axis > 0) out += ", ";
                out += dimText(type.dims[axis]);
            }
            return out + "]>";
        }
        case Type::Kind::state: return "state<" + printType(type.items.front()) + ">";
        case Type::Kind::list: return "list<" + printType(type.items.front()) + ", " + dimText(type.dims.front()) + ">";
        case Type::Kind::tuple: {
            std::string out = "tuple<";
            for (std::size_t index = 0; index < type.items.size(); ++index) {
                if (index > 0) out += ", ";
                out += printType(type.items[index]);
            }
            return out + ">";
        }
        case Type::Kind::dict: return "dict<" + printType(type.items[0]) + ", " + printType(type.items[1]) + ">";
    }
    return {};
}

// Functions are indented four spaces and their bodies eight. The body's trailing newline is popped
// so that "};" closes each function on the brace line.
std::string printProgram(const Program& program) {
    std::string out = "program(1.3)\n";
    if (!program.attributes.empty()) out += attributes(program.attributes) + "\n";
    out += "{\n";
    for (const Function& function : program.functions) {
        out += "    func " + function.name + "<" + function.opset + ">" + parameters(function.inputs);
        if (!function.attributes.empty()) out += " " + attributes(function.attributes);
        out += " ";
        std::string body;
        block(function.body, 8, body);
        body.pop_back();
        out += body + ";\n";
    }
    return out + "}\n";
}

}  // namespace platform::ml::mil
