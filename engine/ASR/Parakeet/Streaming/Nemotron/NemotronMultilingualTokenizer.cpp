/*
 * Wraps the streaming Tokenizer with the set of ids that are language tags. decode separates tags
 * from text, turning the first tag with a piece into the detected language and decoding the
 * remaining ids with the CTC decoder. langTagTokenId looks up a tag by its bracketed piece.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

namespace tessaro {
namespace {

std::string collapseSpaceRuns(const std::string& text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    for (const char c : text) {
        // A space is dropped only when the collapsed text already ends in one, so "a   b" becomes
        // "a b" and a single leading space stays.
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return collapsed;
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded decoded;
    std::vector<std::int64_t> kept;
    kept.reserve(ids.size());
    for (const auto id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            kept.push_back(id);
            continue;
        }
        // Once a language is found, later tags are skipped entirely, though they are still kept
        // out of the text.
        if (decoded.detectedLanguage) continue;
        if (const auto piece = base_.piece(id)) decoded.detectedLanguage = stripAngleBrackets(*piece);
    }
    // Tag ids have been removed before decoding, so they never reach decodeCtcTokenIds.
    decoded.text = collapseSpaceRuns(decodeCtcTokenIds(kept, base_.vocabulary()));
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view code) const {
    const std::string target = "<" + std::string(code) + ">";
    // The set iterates in ascending id order, which is why the lower of two tags with the same
    // piece wins.
    for (const auto id : langTagTokenIds_) {
        if (base_.piece(id) == target) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view piece) {
    // Only a piece bracketed on both ends is stripped: "<de>" gives "de", "de>" stays unchanged,
    // and "<>" gives "".
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') {
        return std::string(piece.substr(1, piece.size() - 2));
    }
    return std::string(piece);
}

}  // namespace tessaro
