/*
 * Keeps the process-wide list of backends and the sink that programs write their outputs into
 * during a prediction. The registry is a function-local static whose list is guarded by its mutex;
 * lookups return the first backend that accepts a folder. MLPredictionOutputs either owns its
 * backings and output record or points at a caller's maps; array hands programs their output
 * arrays one name at a time, and finish turns what was produced into the result's features.
 */
#include "platform/ml/MLModelBackend.hpp"

#include "platform/ml/mil/ProgramBackend.hpp"

#include <mutex>
#include <vector>

namespace platform::ml {

namespace {

// The model-program backend is always present; it is added here rather than by
// a static initialiser, which the static library would drop. It stays last: a
// test's scripted bundle may carry a model program as well (the files a real
// bundle has), and its scripted manifest decides how it runs.
struct Registry {
    std::mutex mutex;
    // Seeding the built-in backend at construction keeps the list non-empty, so add can always
    // insert before its last element.
    std::vector<std::shared_ptr<const MLModelBackend>> backends{std::make_shared<mil::ProgramBackend>()};
};

Registry& registry() {
    // Built on first use, with initialisation the language makes thread-safe.
    static Registry instance;
    return instance;
}

}  // namespace

// Owns its backings and output record, so nothing carries over to another prediction.
MLPredictionOutputs::MLPredictionOutputs(const MLModelDescription& description,
                                         std::map<std::string, std::shared_ptr<MLMultiArray>> backings)
    : description_(description),
      ownBackings_(std::move(backings)),
      backings_(&ownBackings_),
      produced_(&ownProduced_) {}

MLPredictionOutputs::MLPredictionOutputs(const MLModelDescription& description,
                                         const std::map<std::string, std::shared_ptr<MLMultiArray>>& backings,
                                         std::map<std::string, std::shared_ptr<MLMultiArray>>& produced)
    : description_(description), backings_(&backings), produced_(&produced) {
    // Every recorded array is dropped while the keys stay, so finish sees only what this
    // prediction produced.
    for (auto& [name, array] : produced) array.reset();
}

MLMultiArray& MLPredictionOutputs::array(const std::string& name, const MLShape& shape) {
    auto declared = description_.outputDescriptionsByName.find(name);
    // An undeclared name and a declared output without a multi-array constraint both count as
    // missing.
    if (declared == description_.outputDescriptionsByName.end() || !declared->second.multiArrayConstraint) {
        throw MLError(MLError::Code::missingOutput, "The model declares no multi-array output \"" + name + "\".");
    }
    const MLMultiArrayConstraint& constraint = *declared->second.multiArrayConstraint;
    // Passing the declared type makes this check only the rank and allowed shape of the requested
    // output.
    constraint.check(name, constraint.dataType, shape);
    auto& slot = (*produced_)[name];
    // A backing must match type and shape exactly, e.g. a [1, 80] backing for a requested [1, 81]
    // output fails with shapeMismatch; without one, a new array is made unless this prediction
    // already made one of that shape for the name.
    if (auto backing = backings_->find(name); backing != backings_->end()) {
        const MLMultiArray& given = *backing->second;
        if (given.dataType() != constraint.dataType) {
            throw MLError(MLError::Code::dataTypeMismatch,
                          "The output backing for \"" + name + "\" holds " + dataTypeName(given.dataType()) +
                              " elements but the output is " + dataTypeName(constraint.dataType) + ".");
        }
        if (given.shape() != shape) {
            throw MLError(MLError::Code::shapeMismatch,
                          "The output backing for \"" + name + "\" has the shape " + shapeText(given.shape()) +
                              " but the output has the shape " + shapeText(shape) + ".");
        }
        slot = backing->second;
    } else if (!slot || slot->shape() != shape) {
        slot = MLMultiArray::make(shape, constraint.dataType);
    }
    return *slot;
}

void MLPredictionOutputs::finish(MLFeatureDictionary& features) const {
    // The dictionary may be a reused result, so entries for names that are not declared outputs
    // are removed first.
    std::erase_if(features,
                  [&](const auto& entry) { return !description_.outputDescriptionsByName.contains(entry.first); });
    for (const auto& [name, description] : description_.outputDescriptionsByName) {
        auto found = produced_->find(name);
        if (found == produced_->end() || !found->second) {
            // An optional output left unproduced is erased so a value from an earlier result does
            // not linger; a required one throws.
            if (!description.isOptional) {
                throw MLError(MLError::Code::missingOutput,
                              "The model produced no value for its output \"" + name + "\".");
            }
            features.erase(name);
            continue;
        }
        features.insert_or_assign(name, MLFeatureValue(found->second));
    }
}

void MLModelBackendRegistry::add(std::shared_ptr<const MLModelBackend> backend) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    for (const auto& existing : shared.backends) {
        // The first backend added under a name wins; later ones with that name are dropped
        // silently.
        if (existing->name() == backend->name()) return;
    }
    // end() - 1 inserts just before the built-in backend: starting from [P], adding A then B gives
    // [A, B, P].
    shared.backends.insert(shared.backends.end() - 1, std::move(backend));
}

std::shared_ptr<const MLModelBackend> MLModelBackendRegistry::forBundle(const std::filesystem::path& bundle) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    for (const auto& backend : shared.backends) {
        // The first backend in list order that accepts the folder wins, and the mutex is held
        // while each one is asked; forPackage works the same way.
        if (backend->canLoad(bundle)) return backend;
    }
    return nullptr;
}

std::shared_ptr<const MLModelBackend> MLModelBackendRegistry::forPackage(const std::filesystem::path& package) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    for (const auto& backend : shared.backends) {
        if (backend->canCompile(package)) return backend;
    }
    return nullptr;
}

}  // namespace platform::ml
