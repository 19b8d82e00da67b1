/*
 * Builds the English phonemizer for a vocabulary and fetches the assets it needs. make takes the
 * punctuation from the vocabulary's symbols and asks the downloader for the lexicon folder. It
 * then loads that lexicon into the cache, restricted to the vocabulary's symbols, and returns a
 * phonemizer over the resulting tables together with a flag. When the folder is missing or the
 * load throws, the phonemizer gets empty tables and the flag is false.
 */
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishFrontend.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerVocab.hpp"
#include "engine/TTS/G2P/G2PModel.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <unordered_set>

namespace tessaro::DudevaRerEnglishFrontend {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;
using Punctuation = std::set<std::string, std::less<>>;

// Vocabulary symbols that are neither letters, numbers nor white space.
Punctuation allowedPunctuation(const DudevaRerVocab& vocab) {
    // Each symbol is classified by its first scalar only. A symbol such as "ab" therefore counts
    // as a letter.
    Punctuation punctuation;
    for (const auto& [symbol, id] : vocab.map) {
        const char32_t scalar = TextCharacters::firstScalar(symbol);
        if (!UnicodeText::isAlphabetic(scalar) && !UnicodeScalar::hasNumericType(scalar) &&
            !UnicodeScalar::isWhiteSpace(scalar)) {
            punctuation.insert(symbol);
        }
    }
    return punctuation;
}

std::shared_ptr<const DudevaRerEnglishPhonemizer> withoutLexicon(CustomLexicon customLexicon,
                                                                 Punctuation punctuation) {
    return std::make_shared<const DudevaRerEnglishPhonemizer>(PhonemeTable{}, PhonemeTable{}, std::move(customLexicon),
                                                              std::move(punctuation));
}

std::string lexiconWarning(const char* description) {
    return std::string("English lexicon unavailable (") + description + "); using BART G2P only";
}

}  // namespace

void prepare(std::stop_token stop) {
    // The steps run in order. The stop token reaches both downloads but not the model load.
    DudevaRerResourceDownloader::ensureG2PAssets(std::nullopt, {}, stop);
    G2PModel::shared().ensureModelsAvailable();
    DudevaRerResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
}

Phonemizer make(const DudevaRerVocab& vocab, CustomLexicon customLexicon, LexiconAssetCache& cache,
                const AppLogger& logger) {
    Punctuation punctuation = allowedPunctuation(vocab);
    // No stop token is passed here. An empty result means the lexicon is unavailable, and the
    // phonemizer then relies on the fallback alone.
    const auto lexiconFolder = DudevaRerResourceDownloader::ensureEnglishLexicon(std::nullopt);
    // A false flag tells the caller to build the phonemizer again later.
    if (!lexiconFolder) return {withoutLexicon(std::move(customLexicon), std::move(punctuation)), false};
    std::unordered_set<std::string> allowedTokens;
    // Only the symbols matter for filtering the lexicon; the ids are ignored.
    for (const auto& [symbol, id] : vocab.map) allowedTokens.insert(symbol);
    try {
        cache.ensureLoaded(*lexiconFolder, allowedTokens);
    } catch (const std::exception& error) {
        // Load errors are logged and not propagated, so synthesis still proceeds without the
        // lexicon.
        logger.warning(lexiconWarning(error.what()));
        return {withoutLexicon(std::move(customLexicon), std::move(punctuation)), false};
    }
    EnglishLexicons lexicons = cache.lexicons();
    return {std::make_shared<const DudevaRerEnglishPhonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                                               std::move(customLexicon), std::move(punctuation)),
            true};
}

std::shared_ptr<const DudevaRerEnglishPhonemizer> withoutVocabulary(const char* why, CustomLexicon customLexicon,
                                                                    const AppLogger& logger) {
    logger.warning(lexiconWarning(why));
    // With an empty punctuation set, phonemize drops every standalone punctuation token.
    return withoutLexicon(std::move(customLexicon), {});
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes past the inserted text, so a `to` that contains `from` is not replaced
    // again. For example, replacing "a" with "ab" in "aa" gives "aba", then the search resumes at
    // index 2, giving "abab".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace tessaro::DudevaRerEnglishFrontend
