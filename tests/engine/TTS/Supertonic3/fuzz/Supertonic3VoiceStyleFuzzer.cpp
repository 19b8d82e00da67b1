/*
 * Fuzz entry that writes each input unchanged as a voice-style file and loads it. Supertonic3Error
 * is the only exception caught, so any other exception or crash reaches the fuzzer. The file path
 * is built once per process, in a temporary folder named after the process id.
 */
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// The input, written as a voice-style file, loads or fails with the engine's error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = [] {
        const auto folder =
            std::filesystem::temp_directory_path() / ("supertonic3-voice-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return folder / "M1.json";
    }();
    // Truncating first means a shorter input leaves nothing from the previous one behind.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        tessaro::Supertonic3VoiceStyle::load(file);
    } catch (const tessaro::Supertonic3Error&) {
    }
    return 0;
}
