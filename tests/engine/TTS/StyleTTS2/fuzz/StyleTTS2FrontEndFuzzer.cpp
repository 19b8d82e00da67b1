#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text goes through the phonemizer and the text cleaner with fixed tables and
// a fallback that answers nothing; the only failure allowed is the phonemizer's
// own for text without a resolved word, and every id lies inside the table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        platform::log::SystemLog::setCapture([](const platform::log::LogEntry&) {});
        platform::log::StandardError::setCapture([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    static const tessaro::StyleTTS2Phonemizer phonemizer(
        {{"one", {"w", "ˈ", "ʌ", "n"}}, {"cat", {"k", "ˈ", "æ", "t"}}, {"day", {"d", "ˈ", "A"}}, {"empty", {}}},
        {{"A", {"ˈ", "A"}}, {"I", {"ˈ", "I"}}, {"S", {"ˈ", "ɛ", "s"}}, {"U", {"j", "ˈ", "u"}}, {"Dr", {"d", "ɑ"}}},
        [](const std::string&) -> std::optional<std::vector<std::string>> { return std::nullopt; });
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto id : phonemizer.encode(text)) {
            if (id < 0 || id >= tessaro::StyleTTS2TextCleaner::vocabularySize()) std::abort();
        }
    } catch (const tessaro::StyleTTS2Error&) {
    }
    return 0;
}
