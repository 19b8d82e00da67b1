#pragma once

#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// A SentencePiece unigram vocabulary that encodes text by the best-scoring
// segmentation, with byte pieces for scalars the vocabulary lacks. Immutable;
// encode may run on any number of threads.
class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError for a malformed model file.
    explicit SentencePieceTokenizer(std::string_view modelData);

    // Token identifiers of the text; applies no normalisation beyond marking
    // spaces, and never fails.
    std::vector<int> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    // A text held by two pieces maps to the later one.
    const std::unordered_map<std::string, int>& pieceToId() const { return pieceToId_; }
    // In Unicode scalars.
    int maxPieceLength() const { return maxPieceLength_; }
    // The identifier of the piece "<0xHH>" for each byte that has one.
    const std::array<std::optional<int>, 256>& byteToId() const { return byteToId_; }
    float unknownScore() const { return unknownScore_; }

private:
    // The pieces' texts as a byte trie, so that the search walks each start
    // once instead of hashing every substring.
    struct TrieNode {
        int id = -1;
        std::uint32_t childBegin = 0;
        std::uint32_t childCount = 0;
    };

    void buildTrie();
    const TrieNode* child(const TrieNode& node, unsigned char byte) const;
    std::vector<int> viterbiDecode(const std::string& prepared) const;
    void appendByteFallbackIds(std::string_view scalar, std::vector<int>& ids) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::string, int> pieceToId_;
    int maxPieceLength_ = 0;
    std::array<std::optional<int>, 256> byteToId_;
    float unknownScore_ = 0;

    std::vector<TrieNode> nodes_;
    std::vector<unsigned char> childBytes_;
    std::vector<std::uint32_t> childNodes_;
};

}  // namespace tessaro
