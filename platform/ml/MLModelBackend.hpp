#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLState.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace platform::ml {

// Where a running prediction puts its outputs: into the caller's output
// backings when given, otherwise into new dense arrays.
class MLPredictionOutputs {
public:
    MLPredictionOutputs(const MLModelDescription& description,
                        std::map<std::string, std::shared_ptr<MLMultiArray>> backings);
    // Refers to the caller's backings and records the outputs in the caller's
    // `produced`, whose entries are kept so a later prediction reuses them;
    // both outlive this object.
    MLPredictionOutputs(const MLModelDescription& description,
                        const std::map<std::string, std::shared_ptr<MLMultiArray>>& backings,
                        std::map<std::string, std::shared_ptr<MLMultiArray>>& produced);
    MLPredictionOutputs(const MLPredictionOutputs&) = delete;
    MLPredictionOutputs& operator=(const MLPredictionOutputs&) = delete;

    // The array for the declared output `name` with `shape`. A backing must have
    // that shape and the declared data type; the shape must fit the declaration.
    MLMultiArray& array(const std::string& name, const MLShape& shape);

    // Every declared output into `features`, overwriting the entries it holds
    // and dropping any other; or missingOutput naming the first one not produced.
    void finish(MLFeatureDictionary& features) const;

private:
    const MLModelDescription& description_;
    std::map<std::string, std::shared_ptr<MLMultiArray>> ownBackings_;
    std::map<std::string, std::shared_ptr<MLMultiArray>> ownProduced_;
    const std::map<std::string, std::shared_ptr<MLMultiArray>>* backings_;
    std::map<std::string, std::shared_ptr<MLMultiArray>>* produced_;
};

// A loaded model as a backend runs it.
class MLModelProgram {
public:
    virtual ~MLModelProgram() = default;
    virtual const MLModelDescription& description() const = 0;
    // Called from several threads at once. The inputs have been checked against
    // the description and share no storage with an output backing. `state` is
    // null for a stateless prediction and held exclusively otherwise.
    virtual void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const = 0;
    // Dense zero-filled buffers as the states are declared, unless a program lays them out itself.
    virtual std::shared_ptr<MLState> makeState() const {
        return std::make_shared<MLState>(description().stateDescriptionsByName);
    }
};

// One way of running models, chosen by what a bundle or package folder holds.
class MLModelBackend {
public:
    virtual ~MLModelBackend() = default;
    virtual std::string name() const = 0;
    virtual bool canLoad(const std::filesystem::path& bundle) const = 0;
    virtual std::unique_ptr<MLModelProgram> load(const std::filesystem::path& bundle,
                                                 const MLModelConfiguration& configuration) const = 0;
    virtual bool canCompile(const std::filesystem::path& package) const = 0;
    // Writes the compiled bundle into the existing, empty folder `bundle`.
    virtual void compile(const std::filesystem::path& package, const std::filesystem::path& bundle) const = 0;
};

// The process-wide list of backends, asked in the order they were added and
// the built-in model-program backend last.
class MLModelBackendRegistry {
public:
    // A second backend of the same name is ignored.
    static void add(std::shared_ptr<const MLModelBackend> backend);
    static std::shared_ptr<const MLModelBackend> forBundle(const std::filesystem::path& bundle);
    static std::shared_ptr<const MLModelBackend> forPackage(const std::filesystem::path& package);
};

}  // namespace platform::ml
