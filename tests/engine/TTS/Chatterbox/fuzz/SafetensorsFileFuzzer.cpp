#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

void attempt(const std::function<void()>& body) {
    try {
        body();
    } catch (const tessaro::ChatterboxError&) {
    } catch (const nlohmann::json::exception&) {
    }
}

}  // namespace

// The input, written to a file, loads as tables, a Nano table set and a voice
// and passes the checks, or fails with a reader error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessaro::ChatterboxTables;
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("chatterbox-tables-fuzz-" + std::to_string(getpid()) + ".safetensors");
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    attempt([] { ChatterboxTables::loadVoice(file); });
    attempt([] { ChatterboxTables::validate(ChatterboxTables::load(file), ChatterboxTables::loadVoice(file)); });
    attempt([] { ChatterboxTables::validateNano(ChatterboxTables::loadNano(file), ChatterboxTables::loadVoice(file)); });
    return 0;
}
