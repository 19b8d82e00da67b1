/*
 * Fuzzes the loading of a saved cloned voice by writing each input to one temporary file per
 * process and reading it back with PocketTtsVoiceCloner::loadVoice. A PocketTTSError is an
 * accepted outcome; a load that returns a voice whose prompt length or sample count breaks the
 * checked bounds aborts the process so the fuzzer records it.
 */
#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The input, written as a saved voice, loads as whole frames of 1024 floats or
// fails with the cloner's size error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process: logging drops below faults so the fuzzer output stays quiet, and the
    // pid in the name keeps parallel fuzz workers on separate files.
    static const std::filesystem::path file = [] {
        tessaro::AppLogger::setMinimumLevel(tessaro::AppLogger::Level::fault);
        return std::filesystem::temp_directory_path() / ("pocket-cloned-voice-fuzz-" + std::to_string(getpid()));
    }();
    // Truncating on each run keeps bytes of a longer previous input out of the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        const auto voice = tessaro::PocketTtsVoiceCloner::loadVoice(file);
        // A valid voice has 1 to 125 frames of exactly 1024 floats, and since each float needs at
        // least four input bytes, it cannot hold more floats than size / 4.
        if (voice.promptLength < 1 || voice.promptLength > 125 ||
            voice.audioPrompt.size() != static_cast<std::size_t>(voice.promptLength) * 1024 ||
            voice.audioPrompt.size() * 4 > size) {
            std::abort();
        }
    } catch (const tessaro::PocketTTSError&) {
    }
    return 0;
}
