/*
 * Loads vocabulary files into a CustomVocabularyContext, either as JSON through
 * CustomVocabularyConfig or as a plain list of lines of the form "canonical: alias, alias". Both
 * paths sanitize terms and aliases with VocabularyTermSanitizer and drop terms that end up empty.
 * Settings the file leaves unset are filled from ContextBiasingConstants. Two later steps attach
 * CTC token ids. loadWithCtcTokens replaces every term's ids with the tokenizer's, while
 * tokenizingMissingCtcTokens fills only absent ones through a caller's encoder and reports what it
 * did.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyTermSanitizer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <utility>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

// The braced list must follow the field order: terms, alpha, minCtcScore, minSimilarity,
// minCombinedConfidence, minTermLength.
CustomVocabularyContext withDefaults(std::vector<CustomVocabularyTerm> terms) {
    using C = ContextBiasingConstants;
    return {std::move(terms), C::defaultAlpha, C::defaultMinVocabCtcScore, C::defaultMinSimilarity,
            C::defaultMinCombinedConfidence, C::defaultMinTermLength};
}

// The separator goes only between parts, so {"a", "b"} with ", " gives "a, b". A leading empty
// part adds no separator: {"", "b"} gives "b".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Sanitised aliases that are not empty; nothing when none is left.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const auto& alias : aliases) {
        auto sanitized = VocabularyTermSanitizer::sanitize(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

bool isPlainWhitespace(char32_t scalar) { return UnicodeText::isHorizontalWhitespace(scalar); }

// Used to trim whole lines, so stray vertical breaks at either end go too. Text around the colon
// and commas is trimmed only of horizontal whitespace.
bool isWhitespaceOrLineBreak(char32_t scalar) {
    return UnicodeText::isHorizontalWhitespace(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 ||
           scalar == 0x2028 || scalar == 0x2029;
}

// Splits at LF, VT, FF, CR, CR LF, U+0085, U+2028 and U+2029.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x0A && byte <= 0x0D) {
            length = byte == 0x0D && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (text.compare(i, 2, "\xC2\x85") == 0) {
            length = 2;
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            length = 3;
        }
        if (length == 0) {
            ++i;
            continue;
        }
        out.push_back(text.substr(start, i - start));
        i += length;
        start = i;
    }
    out.push_back(text.substr(start));
    return out;
}

// Only the first colon splits, so later colons stay inside the alias text. For example,
// "Kubernetes: kube, k8s ," gives canonical "Kubernetes" and aliases "kube" and "k8s", with the
// empty entry skipped. A line whose first non-blank character is '#' is a comment.
std::optional<CustomVocabularyTerm> parseLine(std::string_view rawLine) {
    const auto line = UnicodeText::trim(rawLine, &isWhitespaceOrLineBreak);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const auto colon = line.find(':');
    std::string_view canonical = line.substr(0, colon);
    std::vector<std::string> aliases;
    if (colon != std::string_view::npos) {
        canonical = UnicodeText::trim(canonical, &isPlainWhitespace);
        std::string_view rest = line.substr(colon + 1);
        while (true) {
            const auto comma = rest.find(',');
            const auto entry = UnicodeText::trim(rest.substr(0, comma), &isPlainWhitespace);
            if (!entry.empty()) aliases.emplace_back(entry);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    auto text = VocabularyTermSanitizer::sanitize(canonical).sanitized;
    if (text.empty()) return std::nullopt;
    // Every plain-list term gets weight 10 and no token ids.
    return CustomVocabularyTerm(std::move(text), 10.0f, sanitizedAliases(aliases));
}

}  // namespace

// Only ASCII blanks are skipped before the check, so a file that opens with a byte-order mark goes
// to the plain-list path. The JSON path reads the file again.
CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
    const std::string bytes = platform::foundation::FileSystem::readFile(file);
    const auto first = bytes.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && bytes[first] == '{') return load(file);
    return loadFromSimpleFormat(file);
}

// Sanitizer warnings are logged with the term's original text. File settings override the defaults
// only when present, and a term's weight stays unset when the file gives none.
CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& jsonFile) {
    const AppLogger logger("CustomVocabulary");
    const auto config = CustomVocabularyConfig::decode(platform::foundation::FileSystem::readFile(jsonFile));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        auto [text, warnings] = VocabularyTermSanitizer::sanitize(term.text);
        if (!warnings.empty()) logger.warning("Term '" + term.text + "': " + joined(warnings, ", "));
        if (text.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        auto aliases = term.aliases ? sanitizedAliases(*term.aliases) : std::nullopt;
        // Token ids from the file are carried over unchanged; only text and aliases are sanitized.
        terms.emplace_back(std::move(text), term.weight, std::move(aliases), term.tokenIds, term.ctcTokenIds,
                           term.minSimilarity);
    }
    auto context = withDefaults(std::move(terms));
    context.alpha = config.alpha.value_or(context.alpha);
    context.minCtcScore = config.minCtcScore.value_or(context.minCtcScore);
    context.minSimilarity = config.minSimilarity.value_or(context.minSimilarity);
    context.minCombinedConfidence = config.minCombinedConfidence.value_or(context.minCombinedConfidence);
    context.minTermLength = config.minTermLength.value_or(context.minTermLength);
    return context;
}

// Invalid UTF-8 is rejected before splitting, so line breaking and trimming only see well-formed
// text.
CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& textFile) {
    std::string_view text;
    const std::string bytes = platform::foundation::FileSystem::readFile(textFile);
    if (!UnicodeText::isValidUtf8(bytes)) {
        throw CustomVocabularyDecodingError("The vocabulary file is not valid UTF-8: " + textFile.string());
    }
    text = bytes;
    // A byte-order mark would otherwise stay glued to the first term, which then never matches.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<CustomVocabularyTerm> terms;
    for (const auto line : lines(text)) {
        if (auto term = parseLine(line)) terms.push_back(std::move(*term));
    }
    return withDefaults(std::move(terms));
}

CtcVocabularyLoad CustomVocabularyContext::loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant,
                                                             const HubTask& task) {
    // Models are fetched and loaded before the tokenizer is read from the variant's default cache
    // directory.
    const auto folder = CtcModels::download(std::nullopt, ctcVariant, false, task);
    CtcModels models = CtcModels::load(folder, ctcVariant, task);
    CustomVocabularyContext vocab = loadVocabularyFile(path);
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : vocab.terms) {
        auto ids = tokenizer->encode(term.text);
        if (ids.empty()) continue;
        // tokenIds is set to nothing, so only the CTC ids remain; terms with no ids were skipped
        // above without being reported.
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    vocab.terms = std::move(terms);
    return {std::move(vocab), std::move(models)};
}

// Copies the whole context so its settings carry over, then rebuilds the terms in their original
// order. Say the input has one term with ids, one encoding to {5, 9} and one encoding to {}. The
// result keeps two terms, tokenized is 1, and dropped holds the third term's text.
CtcTokenizingResult CustomVocabularyContext::tokenizingMissingCtcTokens(
    const std::function<std::vector<int>(const std::string&)>& encode) const {
    CtcTokenizingResult result{*this, 0, {}};
    result.context.terms.clear();
    for (const auto& term : terms) {
        // A present but empty id list counts as missing and is encoded again.
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
            result.context.terms.push_back(term);
            continue;
        }
        auto ids = encode(term.text);
        if (ids.empty()) {
            result.dropped.push_back(term.text);
            continue;
        }
        auto filled = term;
        filled.ctcTokenIds = std::move(ids);
        result.context.terms.push_back(std::move(filled));
        ++result.tokenized;
    }
    return result;
}

}  // namespace tessaro
