#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// The first 80 bytes are the start and transition tables, the rest the emissions;
// parsed tables write back what they read and split the emission characters into words.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using tessaro::MandarinJiebaHmmTables;
    try {
        const MandarinJiebaHmmTables tables(bytes.substr(0, 16), bytes.substr(std::min<std::size_t>(16, size), 64),
                                            bytes.substr(std::min<std::size_t>(80, size)));
        const auto files = tables.encoded();
        if (files.emit.size() != 20 * tables.emit().size()) __builtin_trap();
        std::string text;
        for (const auto& [character, scores] : tables.emit()) text += character;
        std::size_t total = 0;
        for (const auto& word : tessaro::MandarinJiebaHmm(tables).segment(text)) total += word.size();
        if (total != text.size()) __builtin_trap();
    } catch (const MandarinJiebaHmmTables::LoadError&) {
    }
    return 0;
}
