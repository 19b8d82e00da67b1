/*
 * Loads and compiles model folders through the backend registry and runs predictions on the loaded
 * program. Every prediction flows through run: inputs are checked and any that share storage with
 * an output backing are copied first, the program writes into MLPredictionOutputs, and finish
 * fills a result dictionary. When the options carry output backings, the input copies, the record
 * of produced outputs and the result live in the options' workspace, are tied to one program and
 * are reused only while nothing else holds them. Standard exceptions leaving the backend load or a
 * prediction are turned into MLError by reported.
 */
#include "platform/ml/MLModel.hpp"

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Uuid.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

namespace fs = std::filesystem;

namespace platform::ml {

namespace {

bool aliasesBacking(const MLMultiArray& array, const MLPredictionOptions& options) {
    for (const auto& [name, backing] : options.outputBackings) {
        // Null backings are skipped, and the output name does not matter: sharing storage with any
        // backing is enough to force a copy before the program writes.
        if (backing && array.sharesStorage(*backing)) return true;
    }
    return false;
}

// A dense copy of `source` in `copy`, which is kept when it still fits and nothing else holds it.
void copyInto(std::shared_ptr<MLMultiArray>& copy, const MLMultiArray& source) {
    // The kept copy is replaced when it is absent, held elsewhere (a use count above one, so
    // someone may still read it), or of another shape or data type; otherwise its storage is
    // overwritten in place.
    if (!copy || copy.use_count() != 1 || copy->shape() != source.shape() || copy->dataType() != source.dataType()) {
        copy = MLMultiArray::makeForOverwrite(source.shape(), source.dataType());
    }
    // A dense source is copied as one block of count times element size bytes, e.g. 6 elements of
    // 4 bytes move 24 bytes; a non-dense one goes element by element through value and setValue.
    if (source.isDense()) {
        std::memcpy(copy->dataPointer(), source.dataPointer(),
                    static_cast<std::size_t>(source.count()) * elementSize(source.dataType()));
        return;
    }
    for (std::int64_t index = 0; index < source.count(); ++index) copy->setValue(index, source.value(index));
}

}  // namespace

// A copy of an input that shares storage with an output backing; `current`
// while the running prediction reads it instead of the input.
struct AliasedInputCopy {
    std::shared_ptr<MLMultiArray> array;
    // Cleared at the start of every prediction and set only when that prediction made the copy, so
    // a copy left from an earlier call is kept for reuse but never read.
    bool current = false;
};

// A prediction's result, refilled in place by a later prediction once its holders let go.
class ReusableResult : public MLDictionaryFeatureProvider {
public:
    ReusableResult() : MLDictionaryFeatureProvider({}) {}
    MLFeatureDictionary& features() { return features_; }
};

struct MLPredictionWorkspace::Buffers {
    // Lets workspaceBuffers tell when the same options are used with a different model and start
    // over.
    const MLModelProgram* program = nullptr;
    std::map<std::string, AliasedInputCopy> inputCopies;
    // Filled by MLPredictionOutputs, keyed by output name; the keys outlive each prediction.
    std::map<std::string, std::shared_ptr<MLMultiArray>> produced;
    // Reused only while the workspace holds the sole reference to it.
    std::shared_ptr<ReusableResult> result;
};

MLPredictionWorkspace::MLPredictionWorkspace() = default;
// Copying yields an empty workspace, so two options objects never share buffers; copy assignment
// likewise drops the target's buffers.
MLPredictionWorkspace::MLPredictionWorkspace(const MLPredictionWorkspace&) {}
MLPredictionWorkspace::MLPredictionWorkspace(MLPredictionWorkspace&&) noexcept = default;
MLPredictionWorkspace& MLPredictionWorkspace::operator=(const MLPredictionWorkspace&) {
    buffers_.reset();
    return *this;
}
MLPredictionWorkspace& MLPredictionWorkspace::operator=(MLPredictionWorkspace&&) noexcept = default;
MLPredictionWorkspace::~MLPredictionWorkspace() = default;

namespace {

// The caller's inputs as the program reads them: the declared ones only, each
// checked, and those that share storage with an output backing replaced by
// copies made before the program runs.
class CheckedInputs : public MLFeatureProvider {
public:
    CheckedInputs(const MLModelDescription& description, const MLFeatureProvider& input,
                  const MLPredictionOptions& options, std::map<std::string, AliasedInputCopy>& copies)
        : description_(description), input_(input), copies_(copies) {
        // Resetting every flag first means an input that aliased a backing last time but not now
        // is read from the caller again.
        for (auto& [name, copy] : copies) copy.current = false;
        // All checking and copying happens here, before predict runs, so every aliased input is
        // read before any output backing is written.
        for (const auto& [name, declared] : description.inputDescriptionsByName) check(name, declared, options);
    }

    // Only declared inputs that the caller actually supplied are listed; extra caller features
    // stay invisible to the program.
    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& [name, declared] : description_.inputDescriptionsByName) {
            if (input_.featureValue(name)) names.insert(name);
        }
        return names;
    }

    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        if (!description_.inputDescriptionsByName.contains(name)) return std::nullopt;
        // An aliased input is served from its copy, so the program never reads storage it may be
        // writing.
        if (auto copy = copies_.find(name); copy != copies_.end() && copy->second.current) {
            return MLFeatureValue(copy->second.array);
        }
        return input_.featureValue(name);
    }

private:
    // Checks run in order: presence, feature type, a non-null array, then data type and shape; a
    // missing optional input is skipped, and non-array values need nothing more.
    void check(const std::string& name, const MLFeatureDescription& declared, const MLPredictionOptions& options) {
        const std::optional<MLFeatureValue> value = input_.featureValue(name);
        if (!value) {
            if (declared.isOptional) return;
            throw MLError(MLError::Code::missingInput,
                          "The model needs the input \"" + name + "\", which was not given.");
        }
        if (value->type() != declared.type) {
            throw MLError(MLError::Code::dataTypeMismatch, "The input \"" + name + "\" has the wrong feature type.");
        }
        if (declared.type != MLFeatureType::multiArray) return;
        const auto& array = value->multiArrayValue();
        if (!array) throw MLError(MLError::Code::missingInput, "The input \"" + name + "\" holds no array.");
        declared.multiArrayConstraint->check(name, array->dataType(), array->shape());
        if (!aliasesBacking(*array, options)) return;
        // operator[] creates the entry on first use; later predictions find it and may refill its
        // array.
        AliasedInputCopy& copy = copies_[name];
        copyInto(copy.array, *array);
        copy.current = true;
    }

    const MLModelDescription& description_;
    const MLFeatureProvider& input_;
    std::map<std::string, AliasedInputCopy>& copies_;
};

// Prediction checks every multi-array feature against its data type and shape.
void requireArrayConstraints(const MLModelDescription& description, const fs::path& bundle) {
    // Rejecting a multi-array feature without a constraint at load time is what lets later code
    // dereference multiArrayConstraint for such features unchecked.
    for (const auto* features : {&description.inputDescriptionsByName, &description.outputDescriptionsByName,
                                 &description.stateDescriptionsByName}) {
        for (const auto& [name, feature] : *features) {
            if (feature.type == MLFeatureType::multiArray && !feature.multiArrayConstraint) {
                throw MLError(MLError::Code::invalidBundle, "The model at " + bundle.string() +
                                                                " declares no data type or shape for the feature \"" +
                                                                name + "\".");
            }
        }
    }
}

// Failures of another type (out of memory, a size past a container's limit)
// leave as MLError too, naming what was being done.
template <class Body>
auto reported(MLError::Code code, const std::string& doing, Body&& body) {
    // MLError passes through unchanged, bad_alloc becomes allocationFailed, and any other standard
    // exception becomes `code` with a message such as "The prediction failed: " followed by its
    // text.
    try {
        return body();
    } catch (const MLError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw MLError(MLError::Code::allocationFailed, doing + " ran out of memory.");
    } catch (const std::exception& error) {
        throw MLError(code, doing + " failed: " + error.what());
    }
}

}  // namespace

MLModel::MLModel(std::unique_ptr<MLModelProgram> program, MLModelConfiguration configuration)
    : program_(std::move(program)), configuration_(std::move(configuration)) {}

// Checks run cheapest first: folder, compiled data file, then a backend; only the backend's load
// and the constraint check run inside reported, so their other failures become invalidBundle.
std::shared_ptr<MLModel> MLModel::load(const fs::path& bundle, const MLModelConfiguration& configuration) {
    if (!fs::is_directory(bundle)) {
        throw MLError(MLError::Code::invalidBundle, "No model bundle folder exists at " + bundle.string() + ".");
    }
    if (!fs::is_regular_file(bundle / "coremldata.bin")) {
        throw MLError(MLError::Code::missingCompiledData,
                      "The model bundle at " + bundle.string() + " holds no coremldata.bin.");
    }
    auto backend = MLModelBackendRegistry::forBundle(bundle);
    if (!backend) {
        throw MLError(MLError::Code::unknownBackend,
                      "No registered model backend can run the bundle at " + bundle.string() + ".");
    }
    return reported(MLError::Code::invalidBundle, "Loading the model at " + bundle.string(), [&] {
        std::unique_ptr<MLModelProgram> program = backend->load(bundle, configuration);
        requireArrayConstraints(program->description(), bundle);
        // Built with new because the constructor is private, out of std::make_shared's reach.
        return std::shared_ptr<MLModel>(new MLModel(std::move(program), configuration));
    });
}

fs::path MLModel::compileModel(const fs::path& package) {
    if (!fs::is_directory(package)) {
        throw MLError(MLError::Code::invalidBundle, "No model package folder exists at " + package.string() + ".");
    }
    auto backend = MLModelBackendRegistry::forPackage(package);
    if (!backend) {
        throw MLError(MLError::Code::unknownBackend,
                      "No registered model backend can compile the package at " + package.string() + ".");
    }
    // A random UUID in the folder name keeps separate compiles apart; the bundle takes the package
    // stem, so "Voice.mlpackage" gives "Voice.mlmodelc".
    const fs::path folder = foundation::Paths::userTemporaryDirectory() /
                            ("tessaro-compiled-" + foundation::Uuid::random().string());
    const fs::path bundle = folder / (package.stem().string() + ".mlmodelc");
    try {
        foundation::FileSystem::createPrivateDirectories(bundle);
        backend->compile(package, bundle);
    } catch (const MLError&) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw MLError(MLError::Code::compileFailed,
                      "The package at " + package.string() + " could not be compiled: " + error.what());
    }
    return bundle;
}

std::shared_ptr<MLFeatureProvider> MLModel::run(const MLFeatureProvider& input, MLState* state,
                                                const MLPredictionOptions& options) const {
    return reported(MLError::Code::predictionFailed, "The prediction", [&] {
        const MLModelDescription& description = program_->description();
        MLPredictionWorkspace::Buffers once;
        // Without backings a local Buffers serves this call alone and is dropped; with backings
        // the options' workspace keeps copies, outputs and result for the next call.
        MLPredictionWorkspace::Buffers& buffers = options.outputBackings.empty() ? once : workspaceBuffers(options);
        // Constructing CheckedInputs validates and copies the inputs, so a bad input throws before
        // the program runs.
        const CheckedInputs inputs(description, input, options, buffers.inputCopies);
        MLPredictionOutputs outputs(description, options.outputBackings, buffers.produced);
        program_->predict(inputs, state, outputs);
        // A result still held by a caller (use count above one) is left untouched and a fresh one
        // is made; the local Buffers starts with no result, so each such call gets a new one.
        if (!buffers.result || buffers.result.use_count() != 1) buffers.result = std::make_shared<ReusableResult>();
        outputs.finish(buffers.result->features());
        // The returned pointer shares ownership with the workspace, which is what raises the use
        // count checked on the next call.
        return std::shared_ptr<MLFeatureProvider>(buffers.result);
    });
}

// The options' buffers, emptied when they served another model.
MLPredictionWorkspace::Buffers& MLModel::workspaceBuffers(const MLPredictionOptions& options) const {
    // workspace is mutable, so its buffers can be created through the const options reference.
    auto& buffers = options.workspace.buffers_;
    // Buffers built for another program are replaced whole, since their copies and outputs belong
    // to that model's features.
    if (!buffers || buffers->program != program_.get()) {
        buffers = std::make_unique<MLPredictionWorkspace::Buffers>();
        buffers->program = program_.get();
    }
    return *buffers;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    // A stateful model must go through the overload that takes an MLState.
    if (!program_->description().stateDescriptionsByName.empty()) {
        throw MLError(MLError::Code::missingInput,
                      "The model keeps state; predict with a state made by makeState().");
    }
    return run(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    // The state's mutex is held across the checks and the whole run, so predictions sharing one
    // state take turns.
    std::lock_guard lock(state.mutex_);
    for (const auto& [name, declared] : program_->description().stateDescriptionsByName) {
        const MLMultiArray& buffer = state.buffer(name);
        // Each declared state buffer is checked against its declaration before the program sees
        // it.
        declared.multiArrayConstraint->check(name, buffer.dataType(), buffer.shape());
    }
    return run(input, &state, options);
}

std::vector<std::shared_ptr<MLFeatureProvider>> MLModel::predictions(
    const std::vector<std::shared_ptr<const MLFeatureProvider>>& batch) const {
    std::vector<std::shared_ptr<MLFeatureProvider>> results;
    results.reserve(batch.size());
    // Each item runs with default options, so no backings or workspace apply and every result is a
    // separate object.
    for (const auto& input : batch) results.push_back(prediction(*input));
    return results;
}

std::shared_ptr<MLState> MLModel::makeState() const {
    // The program may lay out its own buffers; the default gives dense zero-filled ones.
    return program_->makeState();
}

}  // namespace platform::ml
