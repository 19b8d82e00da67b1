/*
 * Encodes text with a SentencePiece unigram vocabulary. The constructor reads the pieces, maps
 * each piece's text to its identifier, records the longest piece in scalars, finds the byte
 * pieces, and packs all piece texts into a flat byte trie. encode marks word starts with U+2581
 * and runs a Viterbi search over scalar boundaries, walking the trie from each start to find the
 * highest-scoring segmentation. A scalar that no piece covers becomes its byte pieces. After
 * construction nothing is written, so the search only reads the members the constructor filled.
 */
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

namespace tessaro {
namespace {

// Put at the front of the text and in place of each ASCII space, so that pieces which begin a word
// can match there.
constexpr std::string_view wordBoundary = "\u2581";
constexpr int unknownMark = -1;

// True for any byte that is not a continuation byte (10xxxxxx), so counting these bytes counts the
// scalars of well-formed UTF-8.
bool isScalarStart(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

int scalarCount(std::string_view utf8) {
    return static_cast<int>(std::count_if(utf8.begin(), utf8.end(), isScalarStart));
}

// For example, byte 10 gives "<0x0A>". This is the name looked up among the pieces to find a
// byte's piece.
std::string byteName(int byte) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    return name;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    // Starting at 0 keeps the unknown score at least 10 below every piece score, even when all
    // scores are positive; a lowest score of -15.3 gives -25.3.
    float minimum = 0;
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
        const auto& piece = pieces_[index];
        pieceToId_[piece.piece] = static_cast<int>(index);
        maxPieceLength_ = std::max(maxPieceLength_, scalarCount(piece.piece));
        if (piece.score < minimum) minimum = piece.score;
    }
    unknownScore_ = minimum - 10;
    // Bytes with no "<0xHH>" piece keep an empty entry, and a scalar containing such a byte has no
    // byte fallback.
    for (int byte = 0; byte < 256; ++byte) {
        const auto found = pieceToId_.find(byteName(byte));
        if (found != pieceToId_.end()) byteToId_[byte] = found->second;
    }
    buildTrie();
}

void SentencePieceTokenizer::buildTrie() {
    // During the build, each node's children are an ordered map and the root is node 0. An id of
    // -1 marks a node where no piece ends.
    std::vector<std::map<unsigned char, std::uint32_t>> children(1);
    std::vector<int> ids(1, -1);
    for (const auto& [text, id] : pieceToId_) {
        std::uint32_t node = 0;
        for (const char byte : text) {
            const auto key = static_cast<unsigned char>(byte);
            const auto found = children[node].find(key);
            if (found != children[node].end()) {
                node = found->second;
                continue;
            }
            const auto next = static_cast<std::uint32_t>(children.size());
            children[node].emplace(key, next);
            children.emplace_back();
            ids.push_back(-1);
            node = next;
        }
        // An empty piece text would end at the root, so the root never gets an id and no empty
        // piece can match.
        if (node != 0) ids[node] = id;
    }
    // Each node's children are copied into childBytes_ and childNodes_ as one contiguous run in
    // ascending byte order, the map's order, which child's binary search depends on.
    nodes_.resize(children.size());
    for (std::size_t node = 0; node < children.size(); ++node) {
        nodes_[node] = {ids[node], static_cast<std::uint32_t>(childBytes_.size()),
                        static_cast<std::uint32_t>(children[node].size())};
        for (const auto& [byte, next] : children[node]) {
            childBytes_.push_back(byte);
            childNodes_.push_back(next);
        }
    }
}

const SentencePieceTokenizer::TrieNode* SentencePieceTokenizer::child(const TrieNode& node, unsigned char byte) const {
    const auto begin = childBytes_.begin() + node.childBegin;
    const auto end = begin + node.childCount;
    const auto found = std::lower_bound(begin, end, byte);
    if (found == end || *found != byte) return nullptr;
    return &nodes_[childNodes_[static_cast<std::size_t>(found - childBytes_.begin())]];
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    // Any non-empty text gives at least the leading boundary marker, so only empty text returns no
    // identifiers.
    if (text.empty()) return {};
    const std::string wellFormed = TextCharacters::wellFormed(text);
    std::string prepared(wordBoundary);
    prepared.reserve(wellFormed.size() * 2);
    for (const char byte : wellFormed) {
        // Only the ASCII space is replaced; tabs and newlines stay as they are. For example, "a b"
        // becomes "▁a▁b".
        if (byte == ' ') {
            prepared += wordBoundary;
        } else {
            prepared += byte;
        }
    }
    return viterbiDecode(prepared);
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(const std::string& prepared) const {
    // starts holds each scalar's byte offset, and after the loop the total length at index count,
    // so scalar i spans starts[i] up to starts[i+1].
    std::vector<std::uint32_t> starts;
    starts.reserve(prepared.size() + 1);
    for (std::size_t offset = 0; offset < prepared.size(); ++offset) {
        if (isScalarStart(prepared[offset])) starts.push_back(static_cast<std::uint32_t>(offset));
    }
    const std::size_t count = starts.size();
    starts.push_back(static_cast<std::uint32_t>(prepared.size()));

    struct Step {
        int id;
        std::uint32_t start;
    };
    // best[i] is the highest total score for a segmentation of the first i scalars, and back[i] is
    // the last step of that segmentation.
    std::vector<float> best(count + 1, -std::numeric_limits<float>::infinity());
    best[0] = 0;
    // A position no step reaches (scores of -infinity) falls back to the unknown step.
    std::vector<Step> back(count + 1);
    for (std::size_t end = 1; end <= count; ++end) back[end] = {unknownMark, static_cast<std::uint32_t>(end - 1)};

    const std::size_t maxLength = static_cast<std::size_t>(maxPieceLength_);
    for (std::size_t start = 0; start < count; ++start) {
        const TrieNode* node = &nodes_[0];
        bool singleIsPiece = false;
        // No piece is longer than maxPieceLength_ scalars, so the walk stops there, or earlier
        // once the trie has no child for the next byte.
        const std::size_t last = std::min(count, start + maxLength);
        for (std::size_t end = start + 1; end <= last && node != nullptr; ++end) {
            // Feeds all bytes of scalar end-1, so afterwards node stands for the text of scalars
            // start through end-1.
            for (std::uint32_t offset = starts[end - 1]; offset < starts[end] && node != nullptr; ++offset) {
                node = child(*node, static_cast<unsigned char>(prepared[offset]));
            }
            // This text is a prefix of some piece but not a piece itself, so the walk goes on
            // extending it.
            if (node == nullptr || node->id < 0) continue;
            if (end == start + 1) singleIsPiece = true;
            const float candidate = best[start] + pieces_[static_cast<std::size_t>(node->id)].score;
            if (candidate > best[end]) {
                best[end] = candidate;
                back[end] = {node->id, static_cast<std::uint32_t>(start)};
            }
        }
        // The unknown step is tried only when no single-scalar piece starts here. A scalar that is
        // in the vocabulary is therefore never split into bytes.
        if (singleIsPiece) continue;
        const float candidate = best[start] + unknownScore_;
        if (candidate > best[start + 1]) {
            best[start + 1] = candidate;
            back[start + 1] = {unknownMark, static_cast<std::uint32_t>(start)};
        }
    }

    std::vector<Step> path;
    // Each step's start lies before its end, so following back from count always reaches 0. The
    // path comes out last step first.
    for (std::size_t position = count; position > 0; position = back[position].start) path.push_back(back[position]);
    std::vector<int> ids;
    ids.reserve(path.size());
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        if (step->id != unknownMark) {
            ids.push_back(step->id);
            continue;
        }
        // An unknown step spans exactly one scalar, bytes starts[start] up to starts[start+1].
        const std::uint32_t from = starts[step->start];
        appendByteFallbackIds(std::string_view(prepared).substr(from, starts[step->start + 1] - from), ids);
    }
    return ids;
}

// All of the scalar's bytes, or nothing when one lacks its byte piece.
void SentencePieceTokenizer::appendByteFallbackIds(std::string_view scalar, std::vector<int>& ids) const {
    for (const char byte : scalar) {
        if (!byteToId_[static_cast<unsigned char>(byte)]) return;
    }
    for (const char byte : scalar) ids.push_back(*byteToId_[static_cast<unsigned char>(byte)]);
}

}  // namespace tessaro
