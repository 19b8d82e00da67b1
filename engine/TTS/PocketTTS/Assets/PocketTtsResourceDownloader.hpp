#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "engine/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "engine/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "engine/TTS/PocketTTS/PocketTtsPrecision.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaro {

// Brings a PocketTTS language pack, its voices and the voice-cloning encoders
// from the "Norvale/pocket-tts-coreml" repository into the cache. `directory`
// is the base folder holding "Models/pocket-tts"; absent, the synthesis cache.
// Stateless; every call blocks its thread.
class PocketTtsResourceDownloader {
public:
    // The language pack's folder, complete for the placement and precision.
    static std::filesystem::path ensureModels(PocketTtsLanguage language,
                                              const std::optional<std::filesystem::path>& directory,
                                              PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                              const ProgressHandler& progressHandler = {}, const HubTask& task = {});
    // A shipped voice of the pack at `languageRoot`, fetched when missing.
    static PocketTtsVoiceData ensureVoice(std::string_view voiceName, PocketTtsLanguage language,
                                          const std::filesystem::path& languageRoot, const HubTask& task = {});
    // The shared Mimi encoder at the repository's root.
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                                   const HubTask& task = {});
    // The pack's own Mimi encoder, or nothing when it cannot be had; throws only cancellation.
    static std::optional<std::filesystem::path> ensurePackMimiEncoder(
        PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory, const HubTask& task = {});
};

}  // namespace tessaro
