/*
 * Loads a byte-pair tokenizer from a tokenizer.json text: the vocabulary, the merge list (whose
 * order is the rank) and any added tokens. The constructor indexes tokens and merge pairs by NFC
 * text so that canonically equivalent spellings match. `encode` lower-cases and NFKC-normalises
 * the text and turns spaces into the word-boundary mark. It starts from grapheme clusters,
 * repeatedly merges the lowest-ranked adjacent pair, and maps each symbol to an id: added tokens
 * first, then the vocabulary, then "<unk>", else 0.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include "engine/Shared/JsonText.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

namespace tessaro {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::text::UnicodeText;

BpeTokenizer::Error::Error(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase) {}

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
    return Error(Case::fileNotFound, "tokenizer.json not found at " + file.string());
}

BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& text) {
    return Error(Case::invalidJSON, "Invalid JSON: " + text);
}

BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& fieldPath) {
    return Error(Case::missingField, "Missing required field: " + fieldPath);
}

BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return Error(Case::unsupportedTokenizerType,
                 "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.");
}

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text is already in NFC, so normalisation is skipped for it.
std::string canonical(std::string_view text) {
    return isAscii(text) ? std::string(text) : UnicodeText::normalizeNfc(text);
}

// Unambiguous whatever the texts hold.
std::string pairKey(std::string_view left, std::string_view right) {
    // The length prefix separates splits that join to the same text. For example, ("ab","c") gives
    // "2:abc" while ("a","bc") gives "1:abc".
    return std::to_string(left.size()) + ":" + std::string(left) + std::string(right);
}

// Token ids are ints: a JSON integer outside that range is of another shape.
std::optional<int> tokenId(const json& value) {
    // Unsigned JSON integers are checked first because they may exceed the int64 range. For
    // example, 3000000000 gives nothing; floats, strings and other kinds also give nothing.
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(id);
    }
    if (!value.is_number_integer()) return std::nullopt;
    const auto id = value.get<std::int64_t>();
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(id);
}

BpeTokenizer::TokenIds readVocab(const json& vocab) {
    // A single id that is not an int rejects the whole vocabulary.
    if (!vocab.is_object()) throw BpeTokenizer::Error::missingField("model.vocab");
    BpeTokenizer::TokenIds ids;
    for (const auto& [text, value] : vocab.items()) {
        const auto id = tokenId(value);
        if (!id) throw BpeTokenizer::Error::missingField("model.vocab");
        ids.emplace(text, *id);
    }
    return ids;
}

// "left right": leading spaces skipped, the first part up to the next space,
// the whole remainder after it the second; anything else is no merge.
std::optional<BpeTokenizer::Merge> mergeEntry(std::string_view entry) {
    // Examples: "  a b" gives {"a","b"}, and "a b c" gives {"a","b c"}. "ab", "a " and all-space
    // entries give nothing and are skipped, so they take no rank.
    const auto start = entry.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    entry.remove_prefix(start);
    const auto space = entry.find(' ');
    if (space == std::string_view::npos || space + 1 == entry.size()) return std::nullopt;
    return BpeTokenizer::Merge{std::string(entry.substr(0, space)), std::string(entry.substr(space + 1))};
}

std::vector<BpeTokenizer::Merge> readMerges(const json& merges) {
    // Any non-string entry rejects the list as a whole.
    if (!merges.is_array() ||
        !std::all_of(merges.begin(), merges.end(), [](const json& entry) { return entry.is_string(); })) {
        throw BpeTokenizer::Error::missingField("model.merges");
    }
    std::vector<BpeTokenizer::Merge> list;
    for (const json& entry : merges) {
        if (auto merge = mergeEntry(entry.get_ref<const std::string&>())) list.push_back(std::move(*merge));
    }
    return list;
}

// Added tokens are optional. If any entry is not an object, none are used. Entries lacking a
// string content, an id, or an int-range id are skipped, and a later duplicate content overwrites
// an earlier one.
BpeTokenizer::TokenIds readAddedTokens(const json& root) {
    BpeTokenizer::TokenIds tokens;
    const auto found = root.find("added_tokens");
    if (found == root.end() || !found->is_array()) return tokens;
    if (!std::all_of(found->begin(), found->end(), [](const json& entry) { return entry.is_object(); })) return tokens;
    for (const json& entry : *found) {
        const auto content = entry.find("content");
        const auto id = entry.find("id");
        if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
        if (const auto value = tokenId(*id)) tokens[content->get<std::string>()] = *value;
    }
    return tokens;
}

}  // namespace

// In `index`, a key equal to its own text overwrites, while a key produced by normalising only
// fills an empty slot. The canonical spelling's id therefore wins whatever order the map yields.
// `ranks_.emplace` keeps the first, lowest rank when two merges normalise to the same pair.
BpeTokenizer::BpeTokenizer(TokenIds vocab, std::vector<Merge> merges, TokenIds addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
    // Of two equivalent keys, the one already in canonical form wins.
    const auto index = [](const TokenIds& tokens, TokenIds& byCanonical) {
        for (const auto& [text, id] : tokens) {
            std::string key = canonical(text);
            if (key == text) {
                byCanonical[std::move(key)] = id;
            } else {
                byCanonical.emplace(std::move(key), id);
            }
        }
    };
    index(vocab_, canonicalVocab_);
    index(addedTokens_, canonicalAddedTokens_);
    for (std::size_t rank = 0; rank < merges_.size(); ++rank) {
        ranks_.emplace(pairKey(canonical(merges_[rank].first), canonical(merges_[rank].second)), rank);
    }
}

BpeTokenizer BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code ignored;
    // `symlink_status` counts a dangling link as existing, so reading it then fails with a read
    // error. A failed status counts as missing and gives `fileNotFound`.
    if (!fs::exists(fs::symlink_status(file, ignored))) throw Error::fileNotFound(file);
    return parse(platform::foundation::FileSystem::readFile(file));
}

BpeTokenizer BpeTokenizer::parse(std::string_view text) {
    // Errors from `JsonText::parse` pass through unchanged.
    const json root = JsonText::parse(text);
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get_ref<const std::string&>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());
    const auto vocab = model->find("vocab");
    if (vocab == model->end()) throw Error::missingField("model.vocab");
    TokenIds ids = readVocab(*vocab);
    const auto merges = model->find("merges");
    if (merges == model->end()) throw Error::missingField("model.merges");
    return BpeTokenizer(std::move(ids), readMerges(*merges), readAddedTokens(root));
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool prependWordBoundary) const {
    // Only ASCII ' ' becomes the boundary mark; other whitespace stays as text. For example, "New
    // York" with the prefix gives "▁new▁york".
    const std::string normalized = UnicodeText::normalizeNfkc(UnicodeText::lowercased(text));
    std::string marked = prependWordBoundary ? std::string(wordBoundary) : std::string();
    for (char c : normalized) {
        if (c == ' ') {
            marked += wordBoundary;
        } else {
            marked += c;
        }
    }
    std::vector<int> ids;
    for (const std::string& symbol : mergedSymbols(UnicodeText::graphemeClusters(marked))) ids.push_back(idOf(symbol));
    return ids;
}

// Symbols arrive in canonical form and stay so.
std::vector<std::string> BpeTokenizer::mergedSymbols(std::vector<std::string> symbols) const {
    // Each pass finds the lowest-ranked adjacent pair, earliest index on ties, then merges every
    // non-overlapping occurrence left to right. For example, "a","a","a" with merge (a,a) gives
    // "aa","a".
    while (symbols.size() >= 2) {
        std::size_t bestRank = std::numeric_limits<std::size_t>::max();
        std::size_t bestIndex = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks_.find(pairKey(symbols[i], symbols[i + 1]));
            if (found != ranks_.end() && found->second < bestRank) {
                bestRank = found->second;
                bestIndex = i;
            }
        }
        // No adjacent pair has a rank, so no further merge is possible.
        if (bestRank == std::numeric_limits<std::size_t>::max()) break;
        // Copied because entries of `symbols` are moved out in the loop below.
        const std::string left = symbols[bestIndex];
        const std::string right = symbols[bestIndex + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                // Joining two NFC strings can yield non-NFC text, so the result is normalised
                // again to keep rank and id look-ups matching.
                merged.push_back(canonical(left + right));
                i += 2;
            } else {
                merged.push_back(std::move(symbols[i]));
                i += 1;
            }
        }
        symbols = std::move(merged);
    }
    return symbols;
}

// Tries the symbol, then "<unk>"; for each it checks added tokens before the vocabulary. It
// returns 0 when neither is found.
int BpeTokenizer::idOf(const std::string& symbol) const {
    for (const std::string_view key : {std::string_view(symbol), unknownToken}) {
        const std::string text(key);
        if (const auto found = canonicalAddedTokens_.find(text); found != canonicalAddedTokens_.end()) {
            return found->second;
        }
        if (const auto found = canonicalVocab_.find(text); found != canonicalVocab_.end()) return found->second;
    }
    return 0;
}

}  // namespace tessaro
