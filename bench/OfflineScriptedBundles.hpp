#pragma once

#include "platform/ml/MLModel.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The file `name` of the seeded five-voice conversation of `minutes`, written
// once per program by `write` into a folder that lives as long as the program.
inline std::filesystem::path conversationFile(int minutes, const std::string& name,
                                              void (*write)(const std::filesystem::path&, const std::vector<float>&)) {
    static const testsupport::TemporaryFolder folder;
    static std::map<std::string, std::filesystem::path> made;
    if (!made.contains(name)) {
        testsupport::SyntheticConversationOptions options;
        options.seed = static_cast<std::uint64_t>(minutes);
        options.speakers = 5;
        options.durationSeconds = minutes * 60.0;
        write(folder.path() / name, testsupport::SyntheticConversation(options).samples());
        made.emplace(name, folder.path() / name);
    }
    return made.at(name);
}

}  // namespace bench
