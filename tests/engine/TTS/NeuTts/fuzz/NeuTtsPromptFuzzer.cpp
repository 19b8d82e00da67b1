#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"
#include "engine/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "tests/engine/TTS/NeuTts/NeuTtsFixture.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The input is a speaker reference file, a zero byte and the text; the
// emotion is picked by the text's length (one in eight is no emotion).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    static const auto tokenizer = neutts_test::tokenizerWith({{}, 16, {}});
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const auto json = input.substr(0, split);
    const auto text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const auto pick = text.size() % 8;
    const std::string emotion = pick < 7 ? std::string(NeuTtsConstants::emotions[pick]) : "Happy";
    try {
        const auto reference = NeuTtsPrompt::SpeakerReference::decode(json, "fuzz.json");
        const auto ids = NeuTtsPrompt::buildIds(*tokenizer, text, reference, emotion);
        NeuTtsPrompt::extractCodes(*tokenizer, ids);
    } catch (const NeuTtsPrompt::ReferenceDecodingError&) {
    } catch (const NeuTtsPrompt::PromptError&) {
    }
    return 0;
}
