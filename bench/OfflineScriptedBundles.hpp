#pragma once

#include "platform/ml/MLModel.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace bench {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A scripted offline-diarizer bundle written to a folder that lives as long
// as the program, loaded through the real bundle road.
inline std::shared_ptr<const platform::ml::MLModel> loadOfflineScripted(const std::string& name,
                                                                       const platform::ml::ScriptedFunction& function) {
    static const testsupport::TemporaryFolder folder;
    testsupport::registerOfflineDiarizerScriptedModels();
    const auto bundle = folder.path() / (name + ".mlmodelc");
    platform::ml::writeScriptedBundle(bundle, function);
    return platform::ml::MLModel::load(bundle);
}

}  // namespace bench
