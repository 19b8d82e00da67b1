/*
 * Fuzzes loading a shipped voice by writing each input as the voice.safetensors file inside a
 * temporary pack folder and asking PocketTtsConstantsLoader::loadVoice for "voice". Only LoadError
 * is caught, so any other exception or crash surfaces to the fuzzer.
 */
#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// The input, written as a pack's voice file, loads as a shipped voice or fails
// with the loader's error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Created once per process: logs drop below faults, and the pid keeps concurrent workers from
    // overwriting each other's pack.
    static const std::filesystem::path pack = [] {
        tessaro::AppLogger::setMinimumLevel(tessaro::AppLogger::Level::fault);
        const auto folder =
            std::filesystem::temp_directory_path() / ("pocket-voice-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "constants_bin");
        return folder;
    }();
    // Rewritten and truncated for each input, at the place loadVoice("voice", pack) is given.
    std::ofstream(pack / "constants_bin" / "voice.safetensors", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        tessaro::PocketTtsConstantsLoader::loadVoice("voice", pack);
    } catch (const tessaro::PocketTtsConstantsLoader::LoadError&) {
    }
    return 0;
}
