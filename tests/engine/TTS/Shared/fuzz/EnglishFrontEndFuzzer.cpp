/*
 * Feeds arbitrary bytes through the English normalizer and then a small fixed phonemizer whose
 * lookup callback fails for some keys and answers for others. Only DudevaRerError may leave
 * phonemize.
 */
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishPhonemizer.hpp"
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <cstdint>
#include <string_view>

// Any text goes through the normaliser and the phonemizer; the only failure
// allowed is the phonemizer's own for text without phonemes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initializer runs once per process and sends both log channels to empty sinks, so
    // the runs stay silent.
    static const bool quiet = [] {
        platform::log::SystemLog::setCapture([](const platform::log::LogEntry&) {});
        platform::log::StandardError::setCapture([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    static const tessaro::DudevaRerEnglishPhonemizer phonemizer(
        {{"one", {"w", "ʌ", "n"}}, {"cat", {"k", "æ", "t"}}, {"bus", {"b", "ʌ", "s"}}, {"empty", {}}},
        {{"A", {"eɪ"}}, {"I", {"aɪ"}}, {"S", {"ɛ", "s"}}, {"U", {"j", "u"}}}, {{"custom", "KUSTOM"}},
        {".", ",", "'", "!"});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto normalised = tessaro::EnglishTextNormalizer::normalize(text);
    try {
        phonemizer.phonemize(normalised, [](const std::string& key) -> std::optional<std::vector<std::string>> {
            // Keys whose byte length is a multiple of three, the empty key included, get no entry.
            // All others get g plus their first byte, so both lookup outcomes are exercised.
            if (key.size() % 3 == 0) return std::nullopt;
            return std::vector<std::string>{"g", key.substr(0, 1)};
        });
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
