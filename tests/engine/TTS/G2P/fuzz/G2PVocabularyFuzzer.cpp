/*
 * Writes each fuzz input as g2p_vocab.json into a cache folder that holds no model bundles, then
 * has a fresh G2PModel load it. Only G2PModelError and the JSON library's parse_error are caught,
 * so any other exception escapes and the fuzzer reports it.
 */
#include "engine/TTS/G2P/G2PModel.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// The input is the whole g2p_vocab.json in a cache without models: loading
// stops at the vocabulary's own failure or at the missing encoder, never elsewhere.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once: mkdtemp makes a unique folder, the environment overrides point the cache there
    // and unset CI, and both log captures discard their output.
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "g2p-fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        platform::foundation::Environment::setOverride("XDG_CACHE_HOME", pattern);
        platform::foundation::Environment::setOverride("CI", std::nullopt);
        platform::log::SystemLog::setCapture([](const platform::log::LogEntry&) {});
        platform::log::StandardError::setCapture([](std::string_view) {});
        const auto models = std::filesystem::path(pattern) / "tessaro" / "Models" / "kokoro";
        std::filesystem::create_directories(models);
        return models;
    }();
    // Truncating rewrites the whole file for each input.
    std::ofstream(folder / "g2p_vocab.json", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A new model per input, so every run starts unloaded.
    tessaro::G2PModel model;
    try {
        model.ensureModelsAvailable();
    } catch (const tessaro::G2PModelError&) {
    } catch (const nlohmann::json::parse_error&) {
    }
    return 0;
}
