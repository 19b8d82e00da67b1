#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tessaro {

// Brings the "Norvale/supertonic-3-coreml" repository into the cache and fetches
// preset voice styles one at a time. `directory` is the models root holding
// "supertonic-3"; absent, the synthesis cache + "Models". Stateless; every call
// blocks its thread. Hub failures become downloadFailed; a cancellation passes
// through as it is.
class Supertonic3ResourceDownloader {
public:
    // The repository folder, holding every file the variant requires.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& veVariant,
                                              const ProgressHandler& progressHandler = {}, const HubTask& task = {});
    // The voice's style file in the repository folder, fetched alone when missing.
    static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    const ProgressHandler& progressHandler = {},
                                                    const HubTask& task = {});
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path>& directory,
                                                const ProgressHandler& progressHandler = {}, const HubTask& task = {});

private:
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace tessaro
