#include "platform/ml/MLModel.hpp"

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Uuid.hpp"

#include <new>
#include <stdexcept>

namespace fs = std::filesystem;

namespace platform::ml {

namespace {

std::shared_ptr<MLMultiArray> denseCopy(const MLMultiArray& source) {
    auto copy = MLMultiArray::make(source.shape(), source.dataType());
    for (std::int64_t index = 0; index < source.count(); ++index) copy->setValue(index, source.value(index));
    return copy;
}

bool aliasesBacking(const MLMultiArray& array, const MLPredictionOptions& options) {
    for (const auto& [name, backing] : options.outputBackings) {
        if (backing && array.sharesStorage(*backing)) return true;
    }
    return false;
}

// The declared inputs, checked; an input that shares storage with an output
// backing is copied so the model reads it whole before outputs are written.
MLDictionaryFeatureProvider checkedInputs(const MLModelDescription& description, const MLFeatureProvider& input,
                                          const MLPredictionOptions& options) {
    MLFeatureDictionary features;
    for (const auto& [name, declared] : description.inputDescriptionsByName) {
        std::optional<MLFeatureValue> value = input.featureValue(name);
        if (!value) {
            if (declared.isOptional) continue;
            throw MLError(MLError::Code::missingInput, "The model needs the input \"" + name + "\", which was not given.");
        }
        if (value->type() != declared.type) {
            throw MLError(MLError::Code::dataTypeMismatch, "The input \"" + name + "\" has the wrong feature type.");
        }
        if (declared.type == MLFeatureType::multiArray) {
            const auto& array = value->multiArrayValue();
            if (!array) throw MLError(MLError::Code::missingInput, "The input \"" + name + "\" holds no array.");
            declared.multiArrayConstraint->check(name, array->dataType(), array->shape());
            if (aliasesBacking(*array, options)) value = MLFeatureValue(denseCopy(*array));
        }
        features.emplace(name, *value);
    }
    return MLDictionaryFeatureProvider(std::move(features));
}

// Prediction checks every multi-array feature against its data type and shape.
void requireArrayConstraints(const MLModelDescription& description, const fs::path& bundle) {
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
        MLDictionaryFeatureProvider inputs = checkedInputs(description, input, options);
        MLPredictionOutputs outputs(description, options.outputBackings);
        program_->predict(inputs, state, outputs);
        return std::make_shared<MLDictionaryFeatureProvider>(outputs.finish());
    });
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    if (!program_->description().stateDescriptionsByName.empty()) {
        throw MLError(MLError::Code::missingInput,
                      "The model keeps state; predict with a state made by makeState().");
    }
    return run(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    std::lock_guard lock(state.mutex_);
    for (const auto& [name, declared] : program_->description().stateDescriptionsByName) {
        const MLMultiArray& buffer = state.buffer(name);
        declared.multiArrayConstraint->check(name, buffer.dataType(), buffer.shape());
    }
    return run(input, &state, options);
}

std::vector<std::shared_ptr<MLFeatureProvider>> MLModel::predictions(
    const std::vector<std::shared_ptr<const MLFeatureProvider>>& batch) const {
    std::vector<std::shared_ptr<MLFeatureProvider>> results;
    results.reserve(batch.size());
    for (const auto& input : batch) results.push_back(prediction(*input));
    return results;
}

std::shared_ptr<MLState> MLModel::makeState() const {
    return program_->makeState();
}

}  // namespace platform::ml
