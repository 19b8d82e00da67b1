/*
 * Test helpers that build a VadManager on a scripted Silero model written as a bundle to a
 * temporary folder, plus a joiner that turns probabilities into the comma-separated text the
 * script parameters take.
 */
#pragma once

#include "engine/VAD/VadManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/VAD/ScriptedSileroModel.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vadtest {

// Loads a scripted Silero bundle through the runtime's bundle road.
inline std::shared_ptr<platform::ml::MLModel> loadSilero(const platform::ml::ScriptedParameters& parameters = {}) {
    ScriptedSileroModel::registerOnce();
    const testsupport::TemporaryFolder folder;
    const auto bundle = folder / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    platform::ml::writeScriptedBundle(bundle, sileroFunction(parameters));
    return platform::ml::MLModel::load(bundle);
}

inline std::unique_ptr<tessaro::VadManager> managerWith(const platform::ml::ScriptedParameters& parameters = {},
                                                       tessaro::VadConfig config = tessaro::VadConfig::defaultConfig()) {
    return std::make_unique<tessaro::VadManager>(config, loadSilero(parameters));
}

inline std::string joined(const std::vector<double>& values) {
    std::string text;
    // std::to_string prints six decimals, so 0.9 becomes "0.900000".
    for (double value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

}  // namespace vadtest
