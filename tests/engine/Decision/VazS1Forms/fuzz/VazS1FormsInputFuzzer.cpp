#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsInput.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The input is a context and its options, one per line: the encoding either
// refuses them with its own error or stores every byte plus one within its rows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::vector<std::string> options(lines.begin() + 1, lines.end());
    try {
        const tessaro::VazS1FormsInput input(lines.front(), options);
        if (input.contextIds.size() != 224 || input.optionIds.size() != 32 * 96 || input.optionMask.size() != 32) std::abort();
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (input.optionMask[i] != 1 || input.optionIds[i * 96] != static_cast<unsigned char>(options[i][0]) + 1) std::abort();
        }
        for (const auto id : input.optionIds) {
            if (id < 0 || id > 256) std::abort();
        }
    } catch (const tessaro::VazS1FormsError&) {
    }
    return 0;
}
