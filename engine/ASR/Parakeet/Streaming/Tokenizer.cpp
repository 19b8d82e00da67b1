/*
 * Loads an id-to-piece table from a JSON vocabulary file once, then answers decode and single-id
 * lookups from that table without reading the file again.
 */
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace tessaro {

TokenizerError::TokenizerError(const std::filesystem::path& file)
    : std::runtime_error("Vocabulary file is not a JSON object of strings: " + file.string()), file_(file) {}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    // The parser keeps object keys sorted, so "7" is read after "07" and wins.
    auto table = parseIdObjectVocabulary(platform::foundation::FileSystem::readFile(vocabPath));
    // An empty result from the parser means the file parsed but had the wrong shape.
    if (!table) throw TokenizerError(vocabPath);
    idToToken_ = std::move(*table);
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const { return decodeCtcTokenIds(ids, idToToken_); }

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = idToToken_.find(id);
    // An unknown id gives nullopt rather than an empty piece.
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tessaro
