#include "engine/ASR/Cohere/CoherePipeline.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Input: a vocabulary, a NUL byte, then token ids as signed 16-bit little-endian
// pairs. The vocabulary is a JSON object of strings or, when it is not one,
// lines of "<id> <text>" whose texts may hold any bytes. Whatever the input,
// the text is valid UTF-8.
namespace {

tessaro::TokenVocabulary rawLines(std::string_view text) {
    tessaro::TokenVocabulary vocabulary;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        if (const auto id = tessaro::decimalTokenId(line.substr(0, space))) {
            vocabulary[*id] = std::string(line.substr(space + 1));
        }
    }
    return vocabulary;
}

tessaro::TokenVocabulary vocabularyOf(std::string_view text) {
    try {
        if (auto parsed = tessaro::parseIdObjectVocabulary(text)) return std::move(*parsed);
    } catch (const nlohmann::json::exception&) {
    }
    return rawLines(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\0'), input.size());
    const auto vocabulary = vocabularyOf(input.substr(0, split));
    std::vector<int> ids;
    for (std::size_t at = split + 1; at + 1 < size; at += 2) {
        std::int16_t id;
        std::memcpy(&id, data + at, sizeof id);
        ids.push_back(id);
    }
    const std::string text = tessaro::CoherePipeline::convertTokensToText(ids, vocabulary);
    if (!platform::text::UnicodeText::isValidUtf8(text)) std::abort();
    return 0;
}
