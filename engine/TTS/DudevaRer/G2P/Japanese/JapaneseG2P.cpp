/*
 * Holds the Japanese pipeline state: a tokenizer over a shared dictionary from the asset folder,
 * and the word set from ja_words.txt, both loaded once in the constructor. phonemize and tokens
 * both take the mutex, so concurrent callers are served one at a time. phonemize trims the text,
 * hands it to JapaneseCutlet::phonemize with the tokenizer and word set, and throws DudevaRerError
 * when the trimmed input or the output is empty.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapanesePhonemeAssembly.hpp"
#include "platform/foundation/FileError.hpp"
#include "platform/foundation/MappedFile.hpp"
#include "platform/text/UnicodeText.hpp"

namespace tessaro {
namespace {

using platform::text::UnicodeText;

constexpr int inapplicableStringEncoding = 261;

// LF, VT, FF, CR, NEL, LS and PS all end a line. A CRLF pair therefore yields an extra empty line,
// which finishLine drops.
bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }

// The whole file is checked as UTF-8 before any decoding. Lines are trimmed of spaces and tabs
// only, blank lines are skipped, and duplicates collapse in the set. The final finishLine keeps a
// last line that has no line break.
std::unordered_set<std::string> wordList(const std::filesystem::path& file) {
    const auto mapped = platform::foundation::MappedFile::map(file);
    const std::string_view bytes = mapped->bytes();
    if (!UnicodeText::isValidUtf8(bytes)) {
        throw platform::foundation::FileError(platform::foundation::FileError::cocoaDomain, inapplicableStringEncoding,
                                              file, "ja_words.txt is not valid UTF-8");
    }
    std::unordered_set<std::string> words;
    std::string line;
    const auto finishLine = [&] {
        const auto word = UnicodeText::trim(line, isSpaceOrTab);
        if (!word.empty()) words.emplace(word);
        line.clear();
    };
    for (const char32_t c : UnicodeText::scalars(bytes)) {
        if (isLineBreak(c)) {
            finishLine();
        } else {
            UnicodeText::appendUtf8(line, c);
        }
    }
    finishLine();
    return words;
}

[[noreturn]] void inputFailed(std::string message) {
    throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed, std::move(message));
}

}  // namespace

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(wordList(directory / "ja_words.txt")) {}

std::string JapaneseG2P::phonemize(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const auto trimmed = UnicodeText::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) inputFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    // The message quotes the caller's text as given, before trimming.
    if (phonemes.empty()) inputFailed("Japanese G2P produced no phonemes for '" + std::string(text) + "'.");
    return phonemes;
}

std::vector<JapaneseTokenizer::Word> JapaneseG2P::tokens(std::string_view text) {
    const std::lock_guard lock(mutex_);
    return tokenizer_.tokenize(text);
}

}  // namespace tessaro
