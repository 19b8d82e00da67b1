/*
 * Turns a model package into a compiled bundle. compile reads Manifest.json and the model file it
 * names under Data, each with a size cap. It decodes the model, checks every function's name
 * scoping and block shapes with BlockCheck, and checks the embedded description against the
 * program with checkDescription. Only after all checks pass does it write model.mil and
 * coremldata.bin, then copy each referenced weight file into the bundle. Check failures arrive as
 * ProgramError and are rethrown as PackageError carrying the package-relative file name;
 * compilePackage turns that into an invalidBundle MLError whose message names the file.
 */
#include "platform/ml/mil/PackageCompiler.hpp"

#include "platform/foundation/FileSystem.hpp"
#include "platform/ml/MLError.hpp"
#include "platform/ml/mil/Bundle.hpp"
#include "platform/ml/mil/CompiledData.hpp"
#include "platform/ml/mil/ModelSpec.hpp"
#include "platform/ml/mil/PackageManifest.hpp"
#include "platform/ml/mil/Printer.hpp"

#include <fstream>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;

namespace platform::ml::mil {

namespace {

// The manifest is refused above 1 << 20 bytes, that is 1,048,576, before any of it is read.
constexpr std::uintmax_t kMaxManifestBytes = std::uintmax_t{1} << 20;
// The Model message is refused above this size before it is read.
constexpr std::uintmax_t kMaxModelBytes = std::uintmax_t{1} << 30;

// Carries the package-relative name of the offending file beside the message, so compilePackage
// can report "file: message" without parsing text.
class PackageError : public std::runtime_error {
public:
    PackageError(std::string file, const std::string& message) : std::runtime_error(message), file(std::move(file)) {}
    std::string file;
};

// The size is checked before the buffer is allocated, so an oversized file never gets memory. A
// file_size error or a non-regular path (a directory, for one) reports "is missing"; `name` is
// only the label used in the error.
std::string readFile(const fs::path& file, std::uintmax_t limit, const std::string& name) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || !fs::is_regular_file(file)) throw PackageError(name, "is missing");
    if (size > limit) throw PackageError(name, "is too large");
    std::ifstream stream(file, std::ios::binary);
    // The buffer is sized exactly from file_size, so a file that shrinks between the size query
    // and the read fails the read and reports "cannot be read".
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!stream.read(bytes.data(), static_cast<std::streamsize>(size))) throw PackageError(name, "cannot be read");
    return bytes;
}

// Reinterprets the string's bytes in place; the span stays valid only while `bytes` lives and is
// unchanged.
std::span<const unsigned char> span(const std::string& bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// Every name a block uses must be defined before it, in it or around it, and
// control flow must have the blocks its op needs.
class BlockCheck {
public:
    // Function inputs get an outer scope of their own, so the body block's inputs and operations
    // sit in a nested scope that can still see them.
    void function(const Function& function) {
        scopes_.emplace_back();
        for (const NamedType& input : function.inputs) scopes_.back().insert(input.name);
        block(function.body);
        scopes_.pop_back();
    }

private:
    // Looks through every open scope, so a name from any enclosing block or the function's inputs
    // counts as defined.
    bool defined(const std::string& name) const {
        for (const auto& scope : scopes_) {
            if (scope.count(name) != 0) return true;
        }
        return false;
    }

    // Recurses into list items, so every name inside a tuple-style binding is checked too; literal
    // bindings define nothing and are skipped.
    void use(const Binding& binding, const std::string& where) const {
        if (binding.kind == Binding::Kind::name && !defined(binding.name)) {
            throw ProgramError(where + " uses \"" + binding.name + "\", which is not defined there");
        }
        for (const Binding& item : binding.items) use(item, where);
    }

    // Operations are checked in order and each adds its outputs only after its own check, so an op
    // can use only names from earlier ops. Block outputs are checked after all ops, while the
    // block's scope is still open.
    void block(const Block& body) {
        scopes_.emplace_back();
        for (const NamedType& input : body.inputs) scopes_.back().insert(input.name);
        for (const Operation& op : body.operations) operation(op);
        for (const std::string& output : body.outputs) {
            if (!defined(output)) throw ProgramError("a block returns \"" + output + "\", which is not defined there");
        }
        scopes_.pop_back();
    }

    // Errors are labelled by the op's first output name, or by its type when it has none. Inputs
    // and nested blocks are checked before the op's outputs enter scope, so `x = f(a=x)` fails
    // unless an earlier `x` exists, and no nested block can see its own op's outputs.
    void operation(const Operation& op) {
        const std::string where = op.outputs.empty() ? op.type : op.outputs.front().name;
        for (const auto& [name, binding] : op.inputs) use(binding, where);
        checkShape(op, where);
        for (const Block& nested : op.blocks) block(nested);
        for (const NamedType& output : op.outputs) scopes_.back().insert(output.name);
    }

    // The size check on op.blocks comes first in each condition, so blockShape never indexes a
    // missing block. For while_loop with loop_vars (a, b) and two outputs, the first block must
    // take 2 and return 1, and the second must take 2 and return 2. A single-name loop_vars counts
    // as 1, and a missing one as 0.
    static void checkShape(const Operation& op, const std::string& where) {
        const std::size_t outputs = op.outputs.size();
        auto blockShape = [&](std::size_t index, std::size_t inputs, std::size_t returns) {
            const Block& b = op.blocks[index];
            return b.inputs.size() == inputs && b.outputs.size() == returns;
        };
        if (op.type == "cond") {
            if (op.blocks.size() != 2 || !blockShape(0, 0, outputs) || !blockShape(1, 0, outputs)) {
                throw ProgramError(where + ": cond's two blocks must take nothing and return one value per output");
            }
        } else if (op.type == "while_loop") {
            std::size_t vars = 0;
            for (const auto& [name, binding] : op.inputs) {
                if (name == "loop_vars") vars = binding.kind == Binding::Kind::list ? binding.items.size() : 1;
            }
            if (vars != outputs || op.blocks.size() != 2 || !blockShape(0, vars, 1) || !blockShape(1, vars, vars)) {
                throw ProgramError(where + ": while_loop's blocks do not match its loop variables");
            }
        } else if (!op.blocks.empty()) {
            throw ProgramError(where + ": '" + op.type + "' takes no blocks");
        }
    }

    // A stack of scopes; back() is the innermost open block and takes each new op's outputs.
    std::vector<std::unordered_set<std::string>> scopes_;
};

// For each described feature the last program value with that name is taken. A state is unwrapped
// to the tensor it holds. The data type is compared only for a multiarray spec when both sides map
// to an array type. A scalar counts as rank 1. Rank is checked only against a fixed shape, one
// with no ranges and no enumerated shapes. Every program value must also appear in the
// description.
void checkFeatures(const std::vector<FeatureSpec>& specs, const std::vector<NamedType>& values, const std::string& kind) {
    std::set<std::string> described;
    for (const FeatureSpec& spec : specs) {
        described.insert(spec.name);
        const NamedType* value = nullptr;
        for (const NamedType& candidate : values) {
            if (candidate.name == spec.name) value = &candidate;
        }
        if (value == nullptr) throw ProgramError("the description names the " + kind + " \"" + spec.name + "\", which the program lacks");
        const Type& type = value->type.kind == Type::Kind::state ? value->type.items.front() : value->type;
        const auto held = arrayType(type.dtype);
        const auto described = arrayTypeFromCode(spec.dataTypeCode);
        if (spec.isMultiArray && described && held && *described != *held) {
            throw ProgramError("the description gives the " + kind + " \"" + spec.name + "\" another data type than the program's " +
                               printType(value->type));
        }
        // For a tensor<fp32, [1, 3]> input described with fixed shape [1, 3, 1], the rank is 2
        // against 3 and the check fails; a scalar input passes with a one-element shape.
        const std::size_t rank = std::max<std::size_t>(type.dims.size(), 1);
        const MLMultiArrayConstraint& constraint = spec.constraint;
        if (constraint.sizeRanges.empty() && constraint.enumeratedShapes.empty() && !constraint.shape.empty() &&
            constraint.shape.size() != rank) {
            throw ProgramError("the description gives the " + kind + " \"" + spec.name + "\" another rank than the program's " +
                               printType(value->type));
        }
    }
    for (const NamedType& value : values) {
        if (described.count(value.name) == 0) throw ProgramError("the description leaves out the program's " + kind + " \"" + value.name + "\"");
    }
}

// An empty default function name skips that check. Each function spec is looked up with
// describedFunction, and its inputs are split into states and plain inputs so that each list is
// compared only with its own kind.
void checkDescription(const Program& program, const CompiledDescription& description) {
    if (!description.defaultFunction.empty() && findFunction(program, description.defaultFunction) == nullptr) {
        throw ProgramError("the description's default function \"" + description.defaultFunction + "\" is not in the program");
    }
    for (const FunctionSpec& spec : description.functions) {
        const Function* function = describedFunction(program, description, spec);
        if (function == nullptr) throw ProgramError("the description names the function \"" + spec.name + "\", which the program lacks");
        std::vector<NamedType> inputs;
        std::vector<NamedType> states;
        for (const NamedType& input : function->inputs) (input.type.kind == Type::Kind::state ? states : inputs).push_back(input);
        checkFeatures(spec.inputs, inputs, "input");
        checkFeatures(spec.states, states, "state");
        // Outputs are compared as a set of names: each described output must be returned, and the
        // counts must match.
        std::set<std::string> returned(function->body.outputs.begin(), function->body.outputs.end());
        for (const FeatureSpec& output : spec.outputs) {
            if (returned.count(output.name) == 0) throw ProgramError("the description names the output \"" + output.name + "\", which the program lacks");
        }
        // The count check catches outputs the description omits: a function returning (a, b)
        // described with only a passes the membership loop, then fails here with 1 against 2.
        if (spec.outputs.size() != returned.size()) throw ProgramError("the description leaves out outputs of the function " + function->name);
    }
}

void collectBlobs(const Block& block, std::set<std::string>& paths);

// Walks nested list, tuple and dict items, so a blob inside a composite literal is found. The set
// drops duplicate paths, so a weight file shared by many ops is copied once.
void collectLiteral(const Literal& literal, std::set<std::string>& paths) {
    if (literal.kind == Literal::Kind::blob) paths.insert(literal.blob.path);
    for (const Literal& item : literal.items) collectLiteral(item, paths);
}

void collectBinding(const Binding& binding, std::set<std::string>& paths) {
    if (binding.literal) collectLiteral(*binding.literal, paths);
    for (const Binding& item : binding.items) collectBinding(item, paths);
}

// Looks into op inputs, attributes and every nested block at any depth; block inputs and outputs
// carry no literals.
void collectBlobs(const Block& block, std::set<std::string>& paths) {
    for (const Operation& op : block.operations) {
        for (const auto& [name, binding] : op.inputs) collectBinding(binding, paths);
        for (const Attribute& attribute : op.attributes) collectLiteral(attribute.value, paths);
        for (const Block& nested : op.blocks) collectBlobs(nested, paths);
    }
}

// Each referenced path is resolved against the model's folder. A resolution failure is reported
// against the model file, and a target that is not a regular file against its package path.
void copyWeights(const Program& program, const fs::path& modelFolder, const fs::path& dataPath, const fs::path& bundle) {
    std::set<std::string> paths;
    for (const Function& function : program.functions) collectBlobs(function.body, paths);
    for (const std::string& path : paths) {
        fs::path source;
        try {
            source = resolveModelPath(modelFolder, path);
        } catch (const ProgramError& error) {
            throw PackageError(dataPath.string(), error.what());
        }
        // Drops the length of the "@model_path/" prefix, giving the path the weight keeps under
        // the bundle, so the printed program's references still resolve there.
        const fs::path relative(path.substr(std::string_view("@model_path/").size()));
        if (!fs::is_regular_file(source)) throw PackageError((dataPath.parent_path() / relative).string(), "is not a file");
        const fs::path target = bundle / relative;
        foundation::FileSystem::createPrivateDirectories(target.parent_path());
        // With default options, copy_file fails if the target already exists, which is why
        // `bundle` must be empty.
        fs::copy_file(source, target);
        // Weight copies end up readable and writable by the owner only, whatever the source's
        // permissions were.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    }
}

void compile(const fs::path& package, const fs::path& bundle) {
    // The lambda keeps `relative` const and frees the manifest text once it is parsed; a manifest
    // ProgramError is relabelled as Manifest.json.
    const fs::path relative = [&] {
        const std::string manifest = readFile(package / "Manifest.json", kMaxManifestBytes, "Manifest.json");
        try {
            return readPackageManifest(manifest);
        } catch (const ProgramError& error) {
            throw PackageError("Manifest.json", error.what());
        }
    }();
    // The package-relative name, for example "Data/a/b" for a manifest path "a/b", used in every
    // later error about the model file.
    const fs::path dataPath = fs::path("Data") / relative;
    const std::string name = dataPath.string();
    fs::path modelFile;
    try {
        // Any resolution failure, whether the file is missing or the path escapes Data, gets the
        // same message under the model file's name.
        modelFile = resolveModelPath(package / "Data", "@model_path/" + relative.string());
    } catch (const ProgramError&) {
        throw PackageError(name, "is missing or leads out of the package");
    }
    const std::string bytes = readFile(modelFile, kMaxModelBytes, name);
    ModelSpec spec;
    try {
        spec = decodeModelSpec(span(bytes));
        // A spec with neither a program nor another model kind is malformed rather than
        // unsupported.
        if (!spec.program && spec.otherKind.empty()) throw ProgramError("it holds no model");
        // Another kind of model is thrown as unsupportedModel directly, not as a malformed
        // package.
        if (!spec.program) {
            throw MLError(MLError::Code::unsupportedModel,
                          "The package at " + package.string() + " holds " + spec.otherKind + ", which cannot be run here.");
        }
        if (spec.program->functions.empty()) throw ProgramError("its program has no functions");
        // A fresh BlockCheck for each function, so no scope leaks from one function into the next.
        for (const Function& function : spec.program->functions) BlockCheck().function(function);
        // The description bytes checked here are the same ones written unchanged into
        // coremldata.bin below.
        checkDescription(*spec.program, decodeModelDescription(span(spec.description)));
    } catch (const ProgramError& error) {
        throw PackageError(name, error.what());
    }
    // The small files go first: syncing them after the weights would wait for the weights too.
    foundation::FileSystem::writeFileAtomically(bundle / "model.mil", printProgram(*spec.program));
    foundation::FileSystem::writeFileAtomically(
        bundle / "coremldata.bin", writeCompiledData(spec.description, spec.formatVersion, spec.program->functions.size()));
    // Weight paths resolve against the model file's own folder, not the Data folder.
    copyWeights(*spec.program, modelFile.parent_path(), dataPath, bundle);
}

}  // namespace

// Only the presence of a Data directory is tested; no manifest or model file is looked at.
bool isModelPackage(const fs::path& folder) {
    return fs::is_directory(folder / "Data");
}

// Only PackageError is translated; an MLError such as unsupportedModel passes through unchanged.
void compilePackage(const fs::path& package, const fs::path& bundle) {
    try {
        compile(package, bundle);
    } catch (const PackageError& error) {
        throw MLError(MLError::Code::invalidBundle,
                      "The package at " + package.string() + " cannot be compiled: " + error.file + ": " + error.what());
    }
}

}  // namespace platform::ml::mil
