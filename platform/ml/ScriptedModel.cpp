/*
 * Lets models written as C++ factories be loaded like compiled model bundles. Factories are
 * registered by name in one process-wide map behind a mutex. The scripted backend recognizes a
 * bundle by its JSON manifest. It loads a bundle by picking a function entry and looking up that
 * entry's "model" factory, then calls the factory with the entry's string parameters. The writer
 * functions produce the manifests and marker files that canLoad and canCompile look for.
 */
#include "platform/ml/ScriptedModel.hpp"

#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform::ml {

namespace {

constexpr const char* kManifestName = "scripted-model.json";
constexpr const char* kCompiledDataName = "coremldata.bin";
constexpr const char* kCompiledDataContent = "scripted";

struct Models {
    std::mutex mutex;
    std::map<std::string, ScriptedModelFactory> factories;
};

// A function-local static, so the map exists before the first registration and its initialization
// is thread-safe.
Models& models() {
    static Models instance;
    return instance;
}

json functionJson(const ScriptedFunction& function) {
    return {{"model", function.model}, {"parameters", function.parameters.values()}};
}

std::unique_ptr<ScriptedModel> makeModel(const fs::path& bundle, const json& function) {
    const std::string name = function.at("model").get<std::string>();
    // A missing "parameters" member gives no parameters; values that are not strings make get
    // throw a json exception.
    ScriptedParameters parameters(function.value("parameters", json::object()).get<std::map<std::string, std::string>>());
    ScriptedModelFactory factory;
    {
        std::lock_guard lock(models().mutex);
        auto found = models().factories.find(name);
        if (found != models().factories.end()) factory = found->second;
    }
    // The lock is released before the factory runs, so a factory may itself call
    // ScriptedModelRegistry::add without deadlocking on the non-recursive mutex.
    if (!factory) {
        throw MLError(MLError::Code::unknownBackend, "The bundle at " + bundle.string() + " names the scripted model \"" +
                                                         name + "\", which is not registered.");
    }
    return factory(parameters);
}

json readManifest(const fs::path& folder) {
    // Both read failures and JSON parse errors end up as invalidBundle.
    try {
        return json::parse(foundation::FileSystem::readFile(folder / kManifestName));
    } catch (const std::exception& error) {
        throw MLError(MLError::Code::invalidBundle,
                      "The scripted manifest in " + folder.string() + " cannot be read: " + error.what());
    }
}

class ScriptedBackend : public MLModelBackend {
public:
    std::string name() const override { return "scripted"; }

    bool canLoad(const fs::path& bundle) const override { return fs::is_regular_file(bundle / kManifestName); }

    std::unique_ptr<MLModelProgram> load(const fs::path& bundle,
                                         const MLModelConfiguration& configuration) const override {
        const json manifest = readManifest(bundle);
        try {
            // A manifest without "functions" is a single function entry in itself, the form
            // written by the single-function writeScriptedBundle.
            if (!manifest.contains("functions")) return makeModel(bundle, manifest);
            // value_or evaluates its argument first, so a manifest with functions needs
            // "defaultFunction" even when the configuration names one.
            const std::string function = configuration.functionName.value_or(manifest.at("defaultFunction").get<std::string>());
            const json& functions = manifest.at("functions");
            if (!functions.contains(function)) {
                throw MLError(MLError::Code::unknownFunction,
                              "The bundle at " + bundle.string() + " has no function named \"" + function + "\".");
            }
            return makeModel(bundle, functions.at(function));
        } catch (const json::exception& error) {
            throw MLError(MLError::Code::invalidBundle,
                          "The scripted manifest in " + bundle.string() + " is malformed: " + error.what());
        }
    }

    bool canCompile(const fs::path& package) const override {
        return fs::is_regular_file(package / "Manifest.json") && fs::is_regular_file(package / kManifestName);
    }

    // The compiled bundle is the package's scripted manifest plus the same marker file the bundle
    // writers add.
    void compile(const fs::path& package, const fs::path& bundle) const override {
        fs::copy_file(package / kManifestName, bundle / kManifestName);
        foundation::FileSystem::writeFileAtomically(bundle / kCompiledDataName, kCompiledDataContent);
    }
};

void writeManifest(const fs::path& folder, const json& manifest) {
    foundation::FileSystem::createPrivateDirectories(folder);
    foundation::FileSystem::writeFileAtomically(folder / kManifestName, manifest.dump(2));
}

}  // namespace

std::string ScriptedParameters::text(const std::string& name, const std::string& fallback) const {
    auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

std::int64_t ScriptedParameters::integer(const std::string& name, std::int64_t fallback) const {
    auto found = values_.find(name);
    // std::stoll and std::stod throw std::invalid_argument or std::out_of_range for text they
    // cannot read, and stop at the first character that is not part of the number.
    return found == values_.end() ? fallback : std::stoll(found->second);
}

double ScriptedParameters::number(const std::string& name, double fallback) const {
    auto found = values_.find(name);
    return found == values_.end() ? fallback : std::stod(found->second);
}

void ScriptedModelRegistry::add(const std::string& name, ScriptedModelFactory factory) {
    {
        std::lock_guard lock(models().mutex);
        models().factories[name] = std::move(factory);
    }
    // A fresh backend is added on every call; the backends hold no state and all read the one
    // shared factory map.
    MLModelBackendRegistry::add(std::make_shared<ScriptedBackend>());
}

void writeScriptedBundle(const fs::path& bundle, const ScriptedFunction& function) {
    writeManifest(bundle, functionJson(function));
    foundation::FileSystem::writeFileAtomically(bundle / kCompiledDataName, kCompiledDataContent);
}

void writeScriptedBundle(const fs::path& bundle, const std::map<std::string, ScriptedFunction>& functions,
                         const std::string& defaultFunction) {
    json entries = json::object();
    for (const auto& [name, function] : functions) entries[name] = functionJson(function);
    writeManifest(bundle, {{"functions", entries}, {"defaultFunction", defaultFunction}});
    foundation::FileSystem::writeFileAtomically(bundle / kCompiledDataName, kCompiledDataContent);
}

void writeScriptedPackage(const fs::path& package, const ScriptedFunction& function) {
    writeManifest(package, functionJson(function));
    // The package gets a Manifest.json, which canCompile needs alongside the scripted manifest.
    foundation::FileSystem::writeFileAtomically(package / "Manifest.json", R"({"fileFormatVersion": "1.0.0"})");
}

}  // namespace platform::ml
