/*
 * Parses program text into a Program by recursive descent over lexer tokens: program, then
 * functions, then blocks of statements, then bindings, types and literals. A literal is read first
 * as an untyped RawValue tree and only then checked and converted against its declared type, so
 * shape and element errors point at the value. A Depth guard caps nesting in types, bindings,
 * blocks and raw values. Reused scratch vectors collect lists before they are copied at their
 * exact size. A BLOBFILE reference passes from rawValue to tensorLiteral through the parser's
 * pending blob fields.
 */
#include "platform/ml/mil/Parser.hpp"

#include "platform/ml/mil/BlobFile.hpp"
#include "platform/ml/mil/Lexer.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace platform::ml::mil {

namespace {

// Nesting of types, literals and blocks is capped so a hostile file cannot
// exhaust the stack.
constexpr int kMaxDepth = 64;

// A literal element before it is typed: a number/identifier/string token or
// a bracketed group.
struct RawValue {
    // Brackets hold tensor and list values, parentheses tuples, braces dicts and dict entries;
    // blob marks a BLOBFILE reference whose data sits in pendingBlob_.
    enum class Kind { scalar, brackets, parentheses, braces, blob };
    Kind kind = Kind::scalar;
    Token token;
    bool negated = false;  // "-inf"
    std::vector<RawValue> items;
    SourcePosition position;
};

// Every statement ends with ';', but so may any comment or string: the bound
// is also held to what the text could fill, so that reserving it never takes
// more memory than the text itself.
std::size_t statementBound(std::string_view text) {
    // The bound is the smaller of the semicolon count and the number of Operation objects whose
    // bytes the text could fill, so a text full of semicolons in comments cannot make one reserve
    // outgrow the input.
    const auto semicolons = static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
    return std::min(semicolons, text.size() / sizeof(Operation));
}

class Parser {
public:
    Parser(std::string_view text, const std::string& displayName)
        : lexer_(text, displayName), statementBound_(statementBound(text)) {}

    // The version must be a number token and is kept as its text. Nothing but the end token may
    // follow the closing brace.
    Program program() {
        Program result;
        expectIdentifier("program");
        expect("(");
        const Token version = lexer_.next();
        if (version.kind != Token::Kind::number) fail(version.position, "expected the program version");
        result.version = std::string(version.text);
        expect(")");
        if (is("[")) result.attributes = attributeList();
        expect("{");
        while (!is("}")) result.functions.push_back(function());
        expect("}");
        if (lexer_.peek().kind != Token::Kind::end) fail(lexer_.peek().position, "text after the program's end");
        return result;
    }

private:
    // One Depth lives for each nested parse call that creates it, so depth_ counts the open levels
    // and the 65th fails.
    class Depth {
    public:
        Depth(Parser& parser, SourcePosition position) : parser_(parser) {
            if (++parser_.depth_ > kMaxDepth) parser_.fail(position, "nesting is too deep");
        }
        ~Depth() { --parser_.depth_; }

    private:
        Parser& parser_;
    };

    // Marked noreturn so callers, such as the state case in typed, can rely on control never
    // continuing past it.
    [[noreturn]] void fail(SourcePosition position, const std::string& message) { lexer_.fail(position, message); }

    // Punctuation is one character, the arrow two; compared without a library call.
    bool is(std::string_view text) const {
        const Token& token = lexer_.peek();
        if (token.kind != Token::Kind::punctuation && token.kind != Token::Kind::arrow) return false;
        // Compares at most the first two characters, enough for one-character punctuation and the
        // two-character arrow; only punctuation and arrow tokens can match.
        return token.text.size() == text.size() && token.text[0] == text[0] && (text.size() == 1 || token.text[1] == text[1]);
    }

    void expect(std::string_view text) {
        if (!is(text)) fail(lexer_.peek().position, "expected '" + std::string(text) + "'" + found());
        lexer_.advance();
    }

    std::string found() const {
        const Token& token = lexer_.peek();
        if (token.kind == Token::Kind::end) return " but the text ends";
        return " but found '" + std::string(token.text) + "'";
    }

    Token identifier() {
        if (lexer_.peek().kind != Token::Kind::identifier) fail(lexer_.peek().position, "expected a name" + found());
        return lexer_.next();
    }

    void expectIdentifier(std::string_view word) {
        if (lexer_.peek().kind != Token::Kind::identifier || lexer_.peek().text != word) {
            fail(lexer_.peek().position, "expected '" + std::string(word) + "'" + found());
        }
        lexer_.advance();
    }

    // `opName`, for an op's list, takes a string "name" attribute out of the list.
    std::vector<Attribute> attributeList(std::string* opName = nullptr) {
        expect("[");
        bool first = true;
        while (!is("]")) {
            if (!first) expect(",");
            first = false;
            Attribute attribute;
            attribute.name = std::string(identifier().text);
            expect("=");
            if (opName != nullptr && opName->empty() && attribute.name == "name") {
                if (opNameValue(*opName, attribute.value)) continue;
            } else {
                attribute.value = typedValue();
            }
            attributesScratch_.push_back(std::move(attribute));
        }
        expect("]");
        return takeExact(attributesScratch_);
    }

    // Every op carries a name; a plain string one is read without building a
    // literal. True when it went to `name`; otherwise `value` holds the attribute.
    bool opNameValue(std::string& name, Literal& value) {
        const SourcePosition position = lexer_.peek().position;
        Type declared = type();
        expect("(");
        const bool plainString = declared.kind == Type::Kind::tensor && declared.dtype == DType::string && declared.dims.empty();
        if (!plainString || lexer_.peek().kind != Token::Kind::string) {
            value = valueInParentheses(std::move(declared), position);
            return false;
        }
        name = unescape(lexer_.next().text);
        expect(")");
        if (!name.empty()) return true;
        value.type = std::move(declared);
        value.tensor = Tensor::strings({}, {std::string()});
        return false;
    }

    // Reads `func name<opset>(params) [attrs] { ... } -> (...);`. The top-level body reserves the
    // whole text's statement bound, so a long function never regrows its op list.
    Function function() {
        Function result;
        result.position = lexer_.peek().position;
        expectIdentifier("func");
        result.name = std::string(identifier().text);
        expect("<");
        result.opset = std::string(identifier().text);
        expect(">");
        result.inputs = parameters();
        if (is("[")) result.attributes = attributeList();
        result.body = body({}, statementBound_);
        // The bound counts every function's statements; give back what this one left.
        if (result.body.operations.capacity() > result.body.operations.size() * 5 / 4 + 16) result.body.operations.shrink_to_fit();
        expect(";");
        return result;
    }

    std::vector<NamedType> parameters() {
        std::vector<NamedType> result;
        expect("(");
        while (!is(")")) {
            if (!result.empty()) expect(",");
            NamedType parameter;
            parameter.type = type();
            parameter.name = std::string(identifier().text);
            result.push_back(std::move(parameter));
        }
        expect(")");
        return result;
    }

    // `expected` bounds the statement count, so large bodies grow their list once.
    Block body(std::vector<NamedType> inputs, std::size_t expected = 0) {
        Depth depth(*this, lexer_.peek().position);
        Block block;
        block.operations.reserve(expected);
        block.position = lexer_.peek().position;
        block.inputs = std::move(inputs);
        expect("{");
        while (!is("}")) block.operations.push_back(statement());
        expect("}");
        expect("->");
        expect("(");
        while (!is(")")) {
            if (!block.outputs.empty()) expect(",");
            block.outputs.emplace_back(identifier().text);
        }
        expect(")");
        return block;
    }

    Operation statement() {
        Operation operation;
        operation.position = lexer_.peek().position;
        // A name directly followed by "(" starts an op call with no outputs. Otherwise the
        // statement opens with typed outputs, `type name, type name =`.
        const bool hasOutputs = !(lexer_.peek().kind == Token::Kind::identifier && lexer_.peekSecond().kind == Token::Kind::punctuation &&
                                  lexer_.peekSecond().text == "(");
        if (hasOutputs) {
            do {
                // This relies on the scratch list being empty when a statement starts: takeExact
                // clears it, and no nested parse reaches another statement before the outputs are
                // taken.
                if (!outputsScratch_.empty()) expect(",");
                NamedType output;
                output.type = type();
                output.name = std::string(identifier().text);
                outputsScratch_.push_back(std::move(output));
            } while (is(","));
            expect("=");
            operation.outputs = takeExact(outputsScratch_);
        }
        // Reset to the op's name, so errors point at the call rather than the output declarations.
        operation.position = lexer_.peek().position;
        operation.type = std::string(identifier().text);
        expect("(");
        while (!is(")")) {
            if (!inputsScratch_.empty()) expect(",");
            std::string name(identifier().text);
            expect("=");
            inputsScratch_.emplace_back(std::move(name), binding());
        }
        operation.inputs = takeExact(inputsScratch_);
        expect(")");
        if (is("[")) operation.attributes = attributeList(&operation.name);
        // Each nested block may be preceded by its own parameter list, as while_loop bodies are; a
        // block without one has no inputs.
        while (is("{") || is("(")) {
            std::vector<NamedType> blockInputs;
            if (is("(")) blockInputs = parameters();
            operation.blocks.push_back(body(std::move(blockInputs)));
        }
        expect(";");
        return operation;
    }

    // A parenthesised group becomes a list of bindings, each parsed recursively. A name followed
    // by "(" or "<" starts a typed literal, such as `fp32(1)` or `tensor<...>(...)`. Any other
    // name is a reference.
    Binding binding() {
        Depth depth(*this, lexer_.peek().position);
        Binding result;
        result.position = lexer_.peek().position;
        if (is("(")) {
            lexer_.advance();
            result.kind = Binding::Kind::list;
            while (!is(")")) {
                if (!result.items.empty()) expect(",");
                result.items.push_back(binding());
            }
            expect(")");
            return result;
        }
        if (lexer_.peek().kind != Token::Kind::identifier) fail(result.position, "expected a name or a value" + found());
        const Token& after = lexer_.peekSecond();
        if (after.kind == Token::Kind::punctuation && (after.text == "(" || after.text == "<")) {
            result.kind = Binding::Kind::literal;
            result.literal = std::make_shared<const Literal>(typedValue());
            return result;
        }
        result.kind = Binding::Kind::name;
        result.name = std::string(lexer_.next().text);
        return result;
    }

    // "?" gives kUnknownDim; otherwise the dimension must be a number token from 0 to the int64
    // maximum.
    std::int64_t dimension() {
        if (is("?")) {
            lexer_.advance();
            return kUnknownDim;
        }
        const Token token = lexer_.next();
        if (token.kind != Token::Kind::number) fail(token.position, "expected a dimension");
        return integerValue(token, 0, std::numeric_limits<std::int64_t>::max());
    }

    Type type() {
        Depth depth(*this, lexer_.peek().position);
        std::string_view element;
        SourcePosition elementAt;
        // The lexer's fast path reads a whole tensor type in one call and fills dimsScratch_, and
        // the slower token-by-token branches below take over when it does not match.
        if (lexer_.tensorType(element, elementAt, dimsScratch_)) {
            auto dtype = dtypeFromName(element);
            if (!dtype) fail(elementAt, "unknown element type '" + std::string(element) + "'");
            return Type::tensor(*dtype, takeExact(dimsScratch_));
        }
        const Token name = identifier();
        if (name.text == "tensor") {
            expect("<");
            Type result = Type::tensor(scalarType(), {});
            expect(",");
            expect("[");
            while (!is("]")) {
                if (!dimsScratch_.empty()) expect(",");
                dimsScratch_.push_back(dimension());
            }
            result.dims = takeExact(dimsScratch_);
            expect("]");
            expect(">");
            return result;
        }
        // list<T, n> carries its length in dims, dict<K, V> two item types, tuple<T, ...> any
        // count, and state<T> one item that must be a tensor.
        if (name.text == "state" || name.text == "list" || name.text == "tuple" || name.text == "dict") {
            Type result;
            result.kind = name.text == "state"  ? Type::Kind::state
                          : name.text == "list" ? Type::Kind::list
                          : name.text == "tuple" ? Type::Kind::tuple
                                                 : Type::Kind::dict;
            expect("<");
            result.items.push_back(type());
            if (result.kind == Type::Kind::list) {
                expect(",");
                result.dims.push_back(dimension());
            } else if (result.kind == Type::Kind::dict) {
                expect(",");
                result.items.push_back(type());
            } else if (result.kind == Type::Kind::tuple) {
                while (is(",")) {
                    lexer_.advance();
                    result.items.push_back(type());
                }
            }
            expect(">");
            if (result.kind == Type::Kind::state && result.items.front().kind != Type::Kind::tensor) {
                fail(name.position, "a state must wrap a tensor");
            }
            return result;
        }
        // A bare element type name such as fp32 stands for a scalar tensor with no dims.
        auto dtype = dtypeFromName(name.text);
        if (!dtype) fail(name.position, "unknown type '" + std::string(name.text) + "'");
        return Type::tensor(*dtype, {});
    }

    DType scalarType() {
        const Token name = identifier();
        auto dtype = dtypeFromName(name.text);
        if (!dtype) fail(name.position, "unknown element type '" + std::string(name.text) + "'");
        return *dtype;
    }

    Literal typedValue() {
        const SourcePosition position = lexer_.peek().position;
        Type declared = type();
        expect("(");
        return valueInParentheses(std::move(declared), position);
    }

    // The rest of a typed value after its type and "(".
    Literal valueInParentheses(Type declared, SourcePosition position) {
        RawValue raw;
        raw.position = lexer_.peek().position;
        // Empty parentheses count as an empty bracket group, so `tensor<fp32, [0]>()` gives zero
        // elements, while a scalar type written this way is refused below.
        if (is(")")) {
            raw.kind = RawValue::Kind::brackets;  // "tensor<fp32, [0]>()" holds nothing
        } else {
            raw = rawValue();
        }
        expect(")");
        if (declared.kind == Type::Kind::tensor && declared.dims.empty() && raw.kind == RawValue::Kind::brackets &&
            raw.items.empty()) {
            fail(position, "a scalar needs a value");
        }
        return typed(std::move(declared), raw, position);
    }

    RawValue rawValue() {
        Depth depth(*this, lexer_.peek().position);
        RawValue raw;
        raw.position = lexer_.peek().position;
        // The lambda fills the outer raw in place and returns a copy; items are separated by
        // commas and may nest to any depth up to the Depth cap.
        auto group = [&](RawValue::Kind kind, std::string_view open, std::string_view close) {
            raw.kind = kind;
            expect(open);
            while (!is(close)) {
                if (!raw.items.empty()) expect(",");
                raw.items.push_back(rawValue());
            }
            expect(close);
            return raw;
        };
        if (is("[")) return group(RawValue::Kind::brackets, "[", "]");
        if (is("(")) return group(RawValue::Kind::parentheses, "(", ")");
        if (is("{")) return group(RawValue::Kind::braces, "{", "}");
        // A leading "-" token is accepted only before an identifier. Store later allows it only
        // before inf or nan for float types, and refuses it for integers.
        if (is("-")) {
            lexer_.advance();
            raw.negated = true;
            if (lexer_.peek().kind != Token::Kind::identifier) fail(raw.position, "expected 'inf' after '-'");
        }
        const Token token = lexer_.next();
        // Reads `BLOBFILE(path=..., offset=...)` with the fields in that order, each a one-element
        // typed value. Placeholder scalar items are pushed in their place, while the parsed path
        // and offset go to the parser's pending blob for tensorLiteral to pick up.
        if (token.kind == Token::Kind::identifier && token.text == "BLOBFILE" && !raw.negated) {
            raw.kind = RawValue::Kind::blob;
            expect("(");
            for (std::string_view field : {"path", "offset"}) {
                if (field == "offset") expect(",");
                expectIdentifier(field);
                expect("=");
                const SourcePosition at = lexer_.peek().position;
                Literal value = typedValue();
                if (value.kind != Literal::Kind::tensor || value.tensor.count() != 1) fail(at, "expected a single value");
                RawValue item;
                item.kind = RawValue::Kind::scalar;
                item.position = at;
                raw.items.push_back(item);
                if (field == "path") {
                    if (value.tensor.dtype() != DType::string) fail(at, "a weight path must be a string");
                    blobPath_ = value.tensor.stringValues().front();
                } else {
                    blobOffset_ = weightOffset(value.tensor, at);
                }
            }
            expect(")");
            raw.token.text = "BLOBFILE";
            pendingBlob_ = BlobReference{blobPath_, blobOffset_};
            return raw;
        }
        if (token.kind != Token::Kind::number && token.kind != Token::Kind::string && token.kind != Token::Kind::identifier) {
            fail(token.position, "expected a value");
        }
        raw.token = token;
        return raw;
    }

    // As the file holds it: a uint64 above the int64 range is not clamped.
    std::uint64_t weightOffset(const Tensor& value, SourcePosition at) {
        if (!isInteger(value.dtype())) fail(at, "a weight offset must be an integer");
        if (value.dtype() == DType::uint64) return value.as<std::uint64_t>()[0];
        if (value.integer(0) < 0) fail(at, "a weight offset cannot be negative");
        return static_cast<std::uint64_t>(value.integer(0));
    }

    // Tensors go to tensorLiteral; each composite type is typed element by element against its
    // declared item types.
    Literal typed(Type declared, const RawValue& raw, SourcePosition position) {
        if (declared.kind == Type::Kind::tensor) return tensorLiteral(std::move(declared), raw, position);
        Literal literal;
        literal.type = declared;
        switch (declared.kind) {
            case Type::Kind::tensor: break;
            case Type::Kind::state: fail(position, "a state cannot be written as a value");
            case Type::Kind::list: {
                if (raw.kind != RawValue::Kind::brackets) fail(raw.position, "a list value needs brackets");
                literal.kind = Literal::Kind::list;
                for (const RawValue& item : raw.items) literal.items.push_back(typed(declared.items.front(), item, item.position));
                // For list<int32, 2> written as [1, 2, 3], the three items exceed the declared 2
                // and parsing fails; an unknown length accepts any count.
                if (declared.dims.front() != kUnknownDim && static_cast<std::int64_t>(literal.items.size()) != declared.dims.front()) {
                    fail(raw.position, "the list holds " + std::to_string(literal.items.size()) + " values, not " +
                                           std::to_string(declared.dims.front()));
                }
                return literal;
            }
            case Type::Kind::tuple: {
                if (raw.kind != RawValue::Kind::parentheses || raw.items.size() != declared.items.size()) {
                    fail(raw.position, "a tuple value needs " + std::to_string(declared.items.size()) + " values in parentheses");
                }
                literal.kind = Literal::Kind::tuple;
                for (std::size_t index = 0; index < raw.items.size(); ++index) {
                    literal.items.push_back(typed(declared.items[index], raw.items[index], raw.items[index].position));
                }
                return literal;
            }
            case Type::Kind::dict: {
                if (raw.kind != RawValue::Kind::braces) fail(raw.position, "a dict value needs braces");
                literal.kind = Literal::Kind::dict;
                // Dict entries are stored flattened as key, value, key, value in items.
                for (const RawValue& entry : raw.items) {
                    if (entry.kind != RawValue::Kind::braces || entry.items.size() != 2) {
                        fail(entry.position, "a dict entry is {key, value}");
                    }
                    literal.items.push_back(typed(declared.items[0], entry.items[0], entry.items[0].position));
                    literal.items.push_back(typed(declared.items[1], entry.items[1], entry.items[1].position));
                }
                return literal;
            }
        }
        return literal;
    }

    // Depth-first collects scalars in order and records each level's length on its first visit.
    // For [[1, 2], [3]] the shape becomes [2, 2], and the second inner group's 1 differs, so it is
    // ragged. For [1, [2]] a group at level 1 follows a scalar already taken, which is ragged too.
    void flatten(const RawValue& raw, std::vector<const RawValue*>& scalars, Shape& shape, std::size_t level,
                 bool& ragged) {
        if (raw.kind == RawValue::Kind::scalar) {
            if (level != shape.size() && !shape.empty()) ragged = true;
            scalars.push_back(&raw);
            return;
        }
        if (raw.kind != RawValue::Kind::brackets) fail(raw.position, "a tensor value holds only numbers in brackets");
        if (level == shape.size()) {
            if (!scalars.empty()) ragged = true;
            shape.push_back(static_cast<std::int64_t>(raw.items.size()));
        } else if (level > shape.size() || shape[level] != static_cast<std::int64_t>(raw.items.size())) {
            ragged = true;
        }
        for (const RawValue& item : raw.items) flatten(item, scalars, shape, level + 1, ragged);
    }

    // A scalar written without brackets, the most common literal, needs no flattening.
    Literal scalarLiteral(Type declared, const RawValue& raw) {
        Literal literal;
        literal.type = std::move(declared);
        const DType dtype = literal.type.dtype;
        if (dtype == DType::string) {
            if (raw.token.kind != Token::Kind::string) fail(raw.position, "expected a string");
            literal.tensor = Tensor::strings({}, {unescape(raw.token.text)});
        } else {
            literal.tensor = Tensor::make(dtype, {});
            store(literal.tensor, 0, raw, dtype);
        }
        return literal;
    }

    Literal tensorLiteral(Type declared, const RawValue& raw, SourcePosition position) {
        // A bare scalar for a rank-0 type skips flattening; any bracketed form goes the general
        // way.
        if (raw.kind == RawValue::Kind::scalar && declared.dims.empty()) return scalarLiteral(std::move(declared), raw);
        Literal literal;
        literal.type = std::move(declared);
        const Type& declaredType = literal.type;
        // A blob must declare its shape fully, since there are no written elements to infer it
        // from; its data comes from pendingBlob_, set by the rawValue call just before.
        if (raw.kind == RawValue::Kind::blob) {
            for (std::int64_t dim : declaredType.dims) {
                if (dim == kUnknownDim) fail(position, "weights need a fully known shape");
            }
            literal.kind = Literal::Kind::blob;
            literal.blob = pendingBlob_;
            return literal;
        }
        std::vector<const RawValue*> scalars;
        Shape nested;
        bool ragged = false;
        flatten(raw, scalars, nested, 0, ragged);
        if (ragged) fail(raw.position, "the value's brackets are uneven");
        Shape shape = declaredType.dims;
        bool known = true;
        for (std::int64_t dim : shape) known = known && dim != kUnknownDim;
        // With unknown dims the written value supplies the shape: tensor<fp32, [?, 2]> with [[1,
        // 2], [3, 4], [5, 6]] nests as [3, 2], the known 2 matches, and the shape becomes [3, 2].
        if (!known) {
            if (nested.size() != shape.size()) fail(raw.position, "the value's nesting does not match its type's rank");
            for (std::size_t axis = 0; axis < shape.size(); ++axis) {
                if (shape[axis] != kUnknownDim && shape[axis] != nested[axis]) fail(raw.position, "the value does not fit its type");
            }
            shape = nested;
        }
        std::int64_t count = 0;
        try {
            // A ProgramError from the element count is reported again at the literal's position.
            count = elementCount(shape);
        } catch (const ProgramError& error) {
            fail(position, error.what());
        }
        if (count != static_cast<std::int64_t>(scalars.size())) {
            fail(raw.position, "the value holds " + std::to_string(scalars.size()) + " elements but " +
                                   shapeString(shape) + " needs " + std::to_string(count));
        }
        const DType dtype = declaredType.dtype;
        // Strings take a path of their own, because a string tensor is built from its values
        // rather than filled index by index.
        if (dtype == DType::string) {
            std::vector<std::string> values;
            for (const RawValue* scalar : scalars) {
                if (scalar->token.kind != Token::Kind::string) fail(scalar->position, "expected a string");
                values.push_back(unescape(scalar->token.text));
            }
            literal.tensor = Tensor::strings(shape, std::move(values));
            return literal;
        }
        try {
            literal.tensor = Tensor::make(dtype, shape);
        } catch (const ProgramError& error) {
            fail(position, error.what());
        }
        for (std::int64_t index = 0; index < count; ++index) store(literal.tensor, index, *scalars[index], dtype);
        return literal;
    }

    // Booleans are the identifiers true and false, stored as 1 and 0. Floats accept inf, nan or a
    // number strtod consumes in full, negated when a "-" came first.
    void store(Tensor& tensor, std::int64_t index, const RawValue& raw, DType dtype) {
        const Token& token = raw.token;
        if (dtype == DType::boolean) {
            if (token.kind != Token::Kind::identifier || (token.text != "true" && token.text != "false")) {
                fail(raw.position, "expected true or false");
            }
            tensor.setInteger(index, token.text == "true" ? 1 : 0);
            return;
        }
        if (isFloat(dtype)) {
            double value = 0;
            if (token.kind == Token::Kind::identifier && (token.text == "inf" || token.text == "nan")) {
                value = token.text == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
            } else if (token.kind == Token::Kind::number) {
                std::string text(token.text);
                char* end = nullptr;
                value = std::strtod(text.c_str(), &end);
                if (end != text.c_str() + text.size()) fail(raw.position, "'" + text + "' is not a number");
            } else {
                fail(raw.position, "expected a number");
            }
            tensor.setNumber(index, raw.negated ? -value : value);
            return;
        }
        if (token.kind != Token::Kind::number || raw.negated) fail(raw.position, "expected an integer");
        if (dtype == DType::uint64) {
            std::string text(token.text);
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
            // strtoull accepts a leading minus and wraps it around, so the text's sign is checked
            // separately, alongside errno for overflow and full consumption.
            if (text.front() == '-' || errno != 0 || end != text.c_str() + text.size()) fail(raw.position, "'" + text + "' is not a uint64");
            static_cast<std::uint64_t*>(tensor.mutableData())[index] = value;
            return;
        }
        const std::int64_t value = integerValue(token, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        const int bits = packedBits(dtype);
        // The range comes from the packed bit width: 8 signed bits give -(1 << 7) = -128 to 127,
        // so 300 fails; unsigned widths start at 0, and 64 bits use the full int64 range.
        const std::int64_t low = isSigned(dtype) ? (bits >= 64 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t{1} << (bits - 1))) : 0;
        const std::int64_t high = bits >= 64 ? std::numeric_limits<std::int64_t>::max()
                                  : isSigned(dtype) ? (std::int64_t{1} << (bits - 1)) - 1
                                                    : (std::int64_t{1} << bits) - 1;
        if (value < low || value > high) fail(raw.position, std::string(token.text) + " does not fit " + std::string(dtypeName(dtype)));
        tensor.setInteger(index, value);
    }

    std::int64_t integerValue(const Token& token, std::int64_t low, std::int64_t high) {
        std::int64_t value = 0;
        const char* end = token.text.data() + token.text.size();
        // from_chars must consume the whole token; any trailing character, overflow or value
        // outside [low, high] fails.
        const auto [stop, error] = std::from_chars(token.text.data(), end, value);
        if (error != std::errc() || stop != end || value < low || value > high) {
            fail(token.position, "'" + std::string(token.text) + "' is not a valid integer here");
        }
        return value;
    }

    // Lists are collected in reused scratch space and then copied at their exact
    // size: large programs build millions of them, and growing each one would
    // leave as many small blocks to free. None of these lists can nest in itself.
    template <class T>
    static std::vector<T> takeExact(std::vector<T>& scratch) {
        // Moves the elements into a vector of exactly their count; clear() keeps the scratch
        // capacity for the next list.
        std::vector<T> result(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
        scratch.clear();
        return result;
    }

    std::vector<NamedType> outputsScratch_;
    std::vector<std::pair<std::string, Binding>> inputsScratch_;
    std::vector<Attribute> attributesScratch_;
    Shape dimsScratch_;

    Lexer lexer_;
    // Shared by every function's top-level body as its reserve size.
    std::size_t statementBound_;  // every statement ends with ';'
    int depth_ = 0;
    // Written by rawValue for a BLOBFILE and read by tensorLiteral right after it; only the most
    // recent reference is held.
    std::string blobPath_;
    std::uint64_t blobOffset_ = 0;
    BlobReference pendingBlob_;
};

}  // namespace

// Each call builds a fresh Parser, so scratch lists, depth and blob state never carry from one
// text to the next.
Program parseProgram(std::string_view text, const std::string& displayName) {
    Parser parser(text, displayName);
    return parser.program();
}

}  // namespace platform::ml::mil
