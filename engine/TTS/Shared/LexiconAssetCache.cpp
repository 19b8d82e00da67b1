/*
 * Holds the English phoneme lexicons read from a JSON file, loading them under a mutex and handing
 * out copies. ensureLoaded reads the file's "lower" and "caseSensitive" tables and keeps only the
 * phoneme tokens in the allowed set. It throws TTSError when the file is missing, cannot be read
 * or has no words left. lexicons then returns the tables, and lookupKey builds the form a word is
 * looked up by.
 */
#include "engine/TTS/Shared/LexiconAssetCache.hpp"

#include "engine/Shared/JsonText.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Shared/TTSError.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

namespace tessaro {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

namespace {

const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::lexiconAssetCache)};
    return shared;
}

// Every word stays; its tokens are cut down to the allowed ones, in order. The
// parsed document is thrown away afterwards, so its token strings are moved.
PhonemeTable filtered(nlohmann::json& table, const std::unordered_set<std::string>& allowedTokens) {
    PhonemeTable result;
    auto& words = table.get_ref<nlohmann::json::object_t&>();
    result.reserve(words.size());
    while (!words.empty()) {
        // Extracting each node lets its key string be moved out rather than copied; a word whose
        // tokens are all disallowed stays with an empty list.
        auto entry = words.extract(words.begin());
        auto& given = entry.mapped().get_ref<nlohmann::json::array_t&>();
        std::vector<std::string> kept;
        kept.reserve(given.size());
        for (auto& token : given) {
            auto& text = token.get_ref<std::string&>();
            if (allowedTokens.contains(text)) kept.push_back(std::move(text));
        }
        result.try_emplace(std::move(entry.key()), std::move(kept));
    }
    return result;
}

EnglishLexicons read(const std::filesystem::path& file, const std::unordered_set<std::string>& allowedTokens) {
    auto payload = JsonText::parse(platform::foundation::FileSystem::readFile(file));
    // at() and get_ref() throw the JSON library's own errors for a missing key or a wrong type.
    auto& caseSensitive = payload.at("caseSensitive");
    // caseSensitive is looked up before the lower table is filtered, so a missing key fails before
    // any filtering work.
    return {filtered(payload.at("lower"), allowedTokens), filtered(caseSensitive, allowedTokens)};
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
    std::lock_guard lock(mutex_);
    // Returns early only after a load that left a non-empty case-sensitive table; otherwise the
    // file is read again.
    if (isLoaded_ && !tables_.caseSensitive.empty()) return;
    const auto file = kokoroDirectory / fileName;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        throw TTSError(TTSError::Case::processingFailed, "Missing lexicon cache (expected us_lexicon_cache.json)");
    }
    EnglishLexicons loaded;
    try {
        loaded = read(file, allowedTokens);
    } catch (const std::exception& failure) {
        tables_ = {};
        isLoaded_ = false;
        throw TTSError(TTSError::Case::processingFailed, std::string("Failed to load lexicon cache: ") + failure.what());
    }
    if (loaded.word.empty()) {
        throw TTSError(TTSError::Case::processingFailed, "us_lexicon_cache.json had no entries within the allowed token set");
    }
    tables_ = std::move(loaded);
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(tables_.word.size()) + " entries");
}

EnglishLexicons LexiconAssetCache::lexicons() const {
    // The copy is taken under the lock, so a caller's tables cannot change while a later load
    // replaces the cache's own.
    std::lock_guard lock(mutex_);
    return tables_;
}

// Lower-cases the word, then keeps only letters, marks, decimal digits and apostrophes: "Don't!"
// gives "don't" and "U.S." gives "us".
std::string LexiconAssetCache::lookupKey(std::string_view word) {
    std::string key;
    for (const char32_t scalar : UnicodeText::scalars(UnicodeText::lowercased(word))) {
        if (UnicodeScalar::isLetterOrMark(scalar) || UnicodeScalar::isDecimalDigit(scalar) || scalar == U'\'') {
            UnicodeText::appendUtf8(key, scalar);
        }
    }
    return key;
}

}  // namespace tessaro
