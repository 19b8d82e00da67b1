/*
 * Fuzzes the English voice reader: any bytes must either throw a reader or JSON error or decode to
 * a pack that validVoiceData accepts; anything else aborts.
 */
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes give a whole, finite voice pack or an error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessaro::DudevaRerV3Assets;
    try {
        const auto pack = DudevaRerV3Assets::decodeEnglishVoice(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!DudevaRerV3Assets::validVoiceData(pack)) std::abort();
    } catch (const tessaro::DudevaRerError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
