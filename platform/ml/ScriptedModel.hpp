#pragma once

#include "platform/ml/MLModelBackend.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::ml {

// Free-form parameters a scripted bundle hands to its model (sizes, ids, ...).
class ScriptedParameters {
public:
    ScriptedParameters() = default;
    explicit ScriptedParameters(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    ScriptedParameters(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

    const std::map<std::string, std::string>& values() const { return values_; }
    std::string text(const std::string& name, const std::string& fallback = {}) const;
    std::int64_t integer(const std::string& name, std::int64_t fallback) const;
    double number(const std::string& name, double fallback) const;

private:
    std::map<std::string, std::string> values_;
};

// A model written in C++ for tests: it declares a model's exact inputs,
// outputs, states and metadata in `description_` and computes deterministic
// outputs. The runtime checks inputs against the description before predict
// and output shapes when they are requested from MLPredictionOutputs.
class ScriptedModel : public MLModelProgram {
public:
    const MLModelDescription& description() const override { return description_; }

protected:
    MLModelDescription description_;
};

using ScriptedModelFactory = std::function<std::unique_ptr<ScriptedModel>(const ScriptedParameters&)>;

// Scripted models by name. Adding the first one also registers the backend
// that loads bundles naming them.
class ScriptedModelRegistry {
public:
    static void add(const std::string& name, ScriptedModelFactory factory);
};

// One function of a scripted bundle: the registered model's name and its parameters.
struct ScriptedFunction {
    std::string model;
    ScriptedParameters parameters;
};

// Writes the folder of a compiled bundle (normally "Name.mlmodelc") holding
// "coremldata.bin" and the scripted manifest, so loading goes through the
// real bundle road.
void writeScriptedBundle(const std::filesystem::path& bundle, const ScriptedFunction& function);
// A multi-function bundle; `defaultFunction` is loaded when the configuration names none.
void writeScriptedBundle(const std::filesystem::path& bundle,
                         const std::map<std::string, ScriptedFunction>& functions,
                         const std::string& defaultFunction);
// The folder of an uncompiled package ("Name.mlpackage") that compiles to such a bundle.
void writeScriptedPackage(const std::filesystem::path& package, const ScriptedFunction& function);

}  // namespace platform::ml
