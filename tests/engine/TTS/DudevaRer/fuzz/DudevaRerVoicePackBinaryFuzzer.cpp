#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerVoicePack.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// The input, written to a file, loads as a whole pack or fails with a reader error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kokoro-voice-fuzz-" + std::to_string(getpid()) + ".bin");
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    try {
        tessaro::DudevaRerVoicePack::load(file).slice(1);
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
