/*
 * Turns per-frame CTC log-probabilities into text, either greedily or by a prefix beam search with
 * an optional word bigram model. The array overloads copy the first batch entry into CtcFrames and
 * then take the vector paths. The beam search keeps token prefixes, and the pieces of the word
 * being built, in two append-only arenas of parent-linked nodes, so a beam is a few indices plus
 * scores. Each frame builds the next beam set through a hash index keyed by prefix hash, keeps the
 * best `beamWidth`, and compacts the arenas once they pass a size threshold. Token ids become text
 * only at the end, in decodeCtcTokenIds.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tessaro {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
// The marker a token's text begins with when it starts a word; it is three bytes in UTF-8, so byte
// counts below subtract wordBoundary.size() rather than one.
constexpr std::string_view wordBoundary = "\u2581";

// Descending order in which NaN ranks below every number, so sorts get a strict order.
bool ranksAbove(float a, float b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a > b;
}

// Reads one element as a double according to the array's data type; `offset` counts elements, not
// bytes, and a data type not listed yields 0.
double elementAt(const MLMultiArray& array, std::int64_t offset) {
    const void* data = array.dataPointer();
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: return static_cast<double>(static_cast<const _Float16*>(data)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(data)[offset];
        case MLMultiArrayDataType::float64: return static_cast<const double*>(data)[offset];
        case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data)[offset];
    }
    return 0;
}

// The first batch entry of a [batch, frames, classes, ...] array, read through its strides.
CtcFrames framesOf(const MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() < 3) throw std::invalid_argument("CTC log-probabilities need at least three dimensions.");
    const auto& strides = array.strides();
    CtcFrames frames(static_cast<std::size_t>(shape[1]), std::vector<float>(static_cast<std::size_t>(shape[2])));
    for (std::int64_t t = 0; t < shape[1]; ++t) {
        auto& frame = frames[static_cast<std::size_t>(t)];
        for (std::int64_t v = 0; v < shape[2]; ++v) {
            // The offset leaves out strides[0] and every dimension past the third, so only batch 0
            // is read, at index 0 of any trailing dimensions; a [1, 2, 5] array gives two frames
            // of five values.
            frame[static_cast<std::size_t>(v)] = static_cast<float>(elementAt(array, t * strides[1] + v * strides[2]));
        }
    }
    return frames;
}

// Takes each frame's arg-max, drops blanks and collapses runs of the same id, so arg-maxes a, a,
// blank, a give ids a, a. With `maximumFromNegativeInfinity` the search starts below every value
// and passes over NaN entries; otherwise it starts from frame[0], and a NaN there keeps id 0
// because no comparison with NaN is true.
std::string greedyDecode(const CtcFrames& frames, const CtcVocabulary& vocabulary, std::int64_t blankId,
                         bool maximumFromNegativeInfinity) {
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> previous;
    for (const auto& frame : frames) {
        // An empty frame leaves `previous` as it was, so it does not split a run of equal ids.
        if (frame.empty()) continue;
        std::int64_t best = 0;
        float bestValue = maximumFromNegativeInfinity ? negativeInfinity : frame[0];
        for (std::size_t v = 0; v < frame.size(); ++v) {
            if (frame[v] > bestValue) {
                best = static_cast<std::int64_t>(v);
                bestValue = frame[v];
            }
        }
        // A blank still updates `previous`, which lets a token repeated across a blank be emitted
        // twice; an empty optional compares unequal to every id.
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

// Chains of nodes that share their tails (a node names its parent; node 0 is
// the empty chain). Unreachable nodes are dropped from time to time so memory
// follows the live beams, not the length of the input.
template <class Node>
class ChainArena {
public:
    // Node 0 is the root given here and stays at index 0 through every compaction.
    explicit ChainArena(Node root) : nodes_{root} {}

    // Returns the new node's index; indices stay valid until the next keepOnly.
    std::size_t add(Node node) {
        nodes_.push_back(node);
        return nodes_.size() - 1;
    }
    const Node& operator[](std::size_t index) const { return nodes_[index]; }
    std::size_t size() const { return nodes_.size(); }

    // Keeps only the chains that `live` point at, and rewrites those indices.
    void keepOnly(const std::vector<std::size_t*>& live) {
        constexpr auto unmapped = std::numeric_limits<std::size_t>::max();
        remap_.assign(nodes_.size(), unmapped);
        remap_[0] = 0;
        kept_.assign(1, nodes_[0]);
        for (auto* index : live) {
            path_.clear();
            // Climbs from the live node until it reaches one already copied (the root is copied
            // from the start), so a tail shared by several beams is copied once and a duplicate
            // pointer copies nothing.
            for (auto i = *index; remap_[i] == unmapped; i = nodes_[i].parent) path_.push_back(i);
            // Copies the path root-first so each node's parent already has its new index when the
            // node is rewritten; every kept node therefore sits after its parent.
            for (auto i = path_.rbegin(); i != path_.rend(); ++i) {
                auto node = nodes_[*i];
                node.parent = remap_[node.parent];
                remap_[*i] = kept_.size();
                kept_.push_back(node);
            }
            *index = remap_[*index];
        }
        // The old storage becomes the scratch buffer for the next compaction, keeping its
        // capacity.
        nodes_.swap(kept_);
    }

private:
    std::vector<Node> nodes_;
    // kept_, remap_ and path_ are scratch space reused across compactions.
    std::vector<Node> kept_;
    std::vector<std::size_t> remap_;
    std::vector<std::size_t> path_;
};

// `hash` stands for the whole prefix up to this node and `length` counts its tokens; the root has
// length 0 and token -1.
struct PrefixNode {
    std::size_t parent;
    std::int64_t token;
    std::uint64_t hash;
    std::size_t length;
};

struct PieceNode {
    std::size_t parent;
    std::int64_t token;
    bool dropsBoundary;  // the piece is the token's text without its leading "▁"
    std::size_t length;  // bytes of the word up to this piece
};

// Token prefixes: a beam holds its last node, and a prefix's hash is built from
// its parent's, so no step copies or hashes a whole prefix.
class PrefixTree {
public:
    static constexpr std::size_t root = 0;

    // Always adds a new node, even when an equal prefix exists elsewhere; addExtension looks one
    // up first with isChild.
    std::size_t child(std::size_t parent, std::int64_t token) {
        return nodes_.add({parent, token, childHash(parent, token), nodes_[parent].length + 1});
    }
    std::uint64_t hash(std::size_t node) const { return nodes_[node].hash; }
    std::uint64_t childHash(std::size_t parent, std::int64_t token) const {
        // Mixes the parent's hash with the token, so equal prefixes get equal hashes wherever
        // their nodes live; the xor-shifts and multiplies spread one changed token over all 64
        // bits.
        std::uint64_t x = nodes_[parent].hash ^ (static_cast<std::uint64_t>(token) * 0x9E3779B97F4A7C15ull);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    // The root yields no token, so it compares unequal to every candidate in extend.
    std::optional<std::int64_t> lastToken(std::size_t node) const {
        if (node == root) return std::nullopt;
        return nodes_[node].token;
    }
    // Walks both chains only until they meet, which equal prefixes do within a few steps.
    bool samePrefix(std::size_t a, std::size_t b) const {
        while (a != b) {
            const auto& x = nodes_[a];
            const auto& y = nodes_[b];
            // Hashes are only a first filter: tokens and lengths are compared at each level, and
            // reaching length 0 with different indices means the chains cannot be equal.
            if (x.hash != y.hash || x.length != y.length || x.token != y.token || x.length == 0) return false;
            a = x.parent;
            b = y.parent;
        }
        return true;
    }
    // Tells whether `node` is the prefix that child(parent, token) would create, without adding a
    // node.
    bool isChild(std::size_t node, std::size_t parent, std::int64_t token) const {
        const auto& x = nodes_[node];
        return x.token == token && x.length == nodes_[parent].length + 1 && samePrefix(x.parent, parent);
    }
    // Collects tokens leaf-to-root, then reverses them into reading order.
    std::vector<std::int64_t> ids(std::size_t node) const {
        std::vector<std::int64_t> result;
        for (; node != root; node = nodes_[node].parent) result.push_back(nodes_[node].token);
        std::reverse(result.begin(), result.end());
        return result;
    }
    ChainArena<PrefixNode>& arena() { return nodes_; }

private:
    // The root's hash is a fixed nonzero seed from which every prefix hash is derived.
    ChainArena<PrefixNode> nodes_{{root, -1, 0x243F6A8885A308D3ull, 0}};
};

// The pieces of the word being built, as a chain of token ids whose texts are joined
// only when the word is scored.
class WordPieces {
public:
    static constexpr std::size_t empty = 0;

    // Holds a reference to the vocabulary, which must outlive this object.
    explicit WordPieces(const CtcVocabulary& vocabulary) : vocabulary_(vocabulary) {}

    // Adds a piece after `word` and returns its index; `length` sums bytes, an unknown token
    // counting 0 and a dropped boundary subtracting its three bytes, so pieces "▁new" then "er"
    // give lengths 3 and 5.
    std::size_t append(std::size_t word, std::int64_t token, bool dropsBoundary) {
        const auto found = vocabulary_.find(token);
        const auto bytes = found == vocabulary_.end() ? 0 : found->second.size() - (dropsBoundary ? wordBoundary.size() : 0);
        return pieces_.add({word, token, dropsBoundary, pieces_[word].length + bytes});
    }
    std::size_t length(std::size_t word) const { return pieces_[word].length; }
    // Gathers the piece texts leaf-to-root and concatenates them in reverse; unknown tokens
    // contribute nothing, matching their zero length.
    std::string joined(std::size_t word) const {
        std::vector<std::string_view> texts;
        for (; word != empty; word = pieces_[word].parent) {
            const auto found = vocabulary_.find(pieces_[word].token);
            if (found == vocabulary_.end()) continue;
            std::string_view text = found->second;
            if (pieces_[word].dropsBoundary) text.remove_prefix(wordBoundary.size());
            texts.push_back(text);
        }
        std::string result;
        for (auto text = texts.rbegin(); text != texts.rend(); ++text) result += *text;
        return result;
    }
    ChainArena<PieceNode>& arena() { return pieces_; }

private:
    const CtcVocabulary& vocabulary_;
    ChainArena<PieceNode> pieces_{{empty, -1, false, 0}};
};

// pBlank and pNonBlank are log-probabilities that the prefix ended on a blank or on a token at the
// current frame; lmScore holds the weighted word scores and bonuses added so far; wordPieces is
// the unfinished word and prevWord the last finished one, null when there is none or it was too
// long.
struct Beam {
    std::size_t node;
    float pBlank;
    float pNonBlank;
    float lmScore;
    std::size_t wordPieces;
    std::shared_ptr<const std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
};

// What extending a beam by a token that starts a word does to it; the same for every such token.
struct WordEnd {
    float increment = 0;
    std::shared_ptr<const std::string> prevWord;
};

// The beam set iterates in rank order (best total first, ties in order of creation);
// the beams of the next frame are kept in the order they are first reached.
class PrefixBeamSearch {
public:
    PrefixBeamSearch(const CtcVocabulary& vocabulary, const ARPALanguageModel* lm, std::size_t beamWidth,
                     float lmWeight, float wordBonus, std::int64_t blankId, std::size_t tokenCandidates)
        : vocabulary_(vocabulary), lm_(lm), beamWidth_(beamWidth), lmWeight_(lmWeight), wordBonus_(wordBonus),
          blankId_(blankId), tokenCandidates_(tokenCandidates), words_(vocabulary),
          longestWord_(lm == nullptr ? 0 : lm->longestWordLength()) {
        // The only starting beam is the empty prefix, ended on a blank with log-probability 0 and
        // unable to have ended on a token.
        beams_.push_back({PrefixTree::root, 0, negativeInfinity, 0, WordPieces::empty, nullptr});
    }

    // Needs at least one frame, which ctcBeamSearch checks, and reads every frame only up to the
    // first frame's class count. After the last frame each beam's unfinished word is scored, then
    // the highest total wins, the earliest in rank order on ties; an empty beam set, as with a
    // width of 0, gives an empty string.
    std::string run(const CtcFrames& frames) {
        const auto classCount = frames.front().size();
        for (const auto& frame : frames) {
            step(frame, classCount);
            collectGarbage();
        }
        if (lm_ != nullptr) scorePendingWords();
        const Beam* best = nullptr;
        for (const auto& beam : beams_) {
            if (best == nullptr || beam.total() > best->total()) best = &beam;
        }
        return best == nullptr ? std::string() : decodeCtcTokenIds(tree_.ids(best->node), vocabulary_);
    }

private:
    // For each beam, first stays on the same prefix through a blank, then extends by each ranked
    // candidate; all results merge by prefix into next_, which keepBest then trims.
    void step(const std::vector<float>& frame, std::size_t classCount) {
        // A blank id outside the frame gives the stay-through-blank path log-probability negative
        // infinity.
        const bool blankInFrame = blankId_ >= 0 && static_cast<std::size_t>(blankId_) < frame.size();
        const float blank = blankInFrame ? frame[static_cast<std::size_t>(blankId_)] : negativeInfinity;
        rankCandidates(frame, classCount);
        next_.clear();
        sameHash_.clear();
        byHash_.clear();
        for (const auto& beam : beams_) {
            const float total = beam.totalAcoustic();
            auto& stay = entryFor(beam, beam.node);
            stay.pBlank = logAddExp(stay.pBlank, total + blank);
            // Computed at most once per beam and frame, on the first candidate that starts a word,
            // then shared by every later such candidate.
            std::optional<WordEnd> wordEnd;
            for (const auto c : candidates_) extend(beam, c, frame[static_cast<std::size_t>(c)], total, wordEnd);
        }
        keepBest();
    }

    // A new token extends the prefix from either ending. The last token again collapses into it
    // when the beam ended on a token, and makes a real repeat only from the blank ending: with
    // prefix "a" and candidate "a", pNonBlank + p stays at "a" and pBlank + p makes "aa".
    void extend(const Beam& beam, std::int64_t c, float p, float total, std::optional<WordEnd>& wordEnd) {
        if (c != tree_.lastToken(beam.node)) {
            addExtension(beam, c, total + p, wordEnd);
            return;
        }
        auto& stay = entryFor(beam, beam.node);
        stay.pNonBlank = logAddExp(stay.pNonBlank, beam.pNonBlank + p);
        addExtension(beam, c, beam.pBlank + p, wordEnd);
    }

    // next[beam's prefix], made with the beam's own language-model state when new.
    Beam& entryFor(const Beam& beam, std::size_t node) {
        const auto hash = tree_.hash(node);
        // Walks every next-beam with this hash, newest first, comparing chains to rule out a
        // collision.
        for (auto i = find(hash); i != none; i = sameHash_[i]) {
            if (tree_.samePrefix(next_[i].node, node)) return next_[i];
        }
        // Returned references point into next_ and are valid only until the next insert, which may
        // reallocate it.
        return insert(hash, {node, negativeInfinity, negativeInfinity, beam.lmScore, beam.wordPieces, beam.prevWord});
    }

    // Adds `value` to an existing next-beam for prefix + c, or creates one; only creation applies
    // the word bookkeeping, so a prefix reached from several beams keeps the language-model state
    // of the first beam to reach it.
    void addExtension(const Beam& beam, std::int64_t c, float value, std::optional<WordEnd>& wordEnd) {
        const auto hash = tree_.childHash(beam.node, c);
        for (auto i = find(hash); i != none; i = sameHash_[i]) {
            if (tree_.isChild(next_[i].node, beam.node, c)) {
                next_[i].pNonBlank = logAddExp(next_[i].pNonBlank, value);
                return;
            }
        }
        Beam created{tree_.child(beam.node, c), negativeInfinity, value, beam.lmScore, beam.wordPieces, beam.prevWord};
        if (lm_ != nullptr) applyWordBookkeeping(beam, c, created, wordEnd);
        insert(hash, std::move(created));
    }

    // A token whose text does not start with the boundary, unknown ids included, is one more piece
    // of the current word. A token that does closes the current word, adding its score and making
    // it the previous word, and opens a new word with the text after the boundary, or an empty one
    // when the token is the bare boundary.
    void applyWordBookkeeping(const Beam& beam, std::int64_t c, Beam& created, std::optional<WordEnd>& wordEnd) {
        const auto found = vocabulary_.find(c);
        const std::string_view text = found == vocabulary_.end() ? std::string_view() : found->second;
        if (!text.starts_with(wordBoundary)) {
            created.wordPieces = words_.append(beam.wordPieces, c, false);
            return;
        }
        if (!wordEnd) wordEnd = endWord(beam);
        created.lmScore += wordEnd->increment;
        created.prevWord = wordEnd->prevWord;
        created.wordPieces = text.size() > wordBoundary.size() ? words_.append(WordPieces::empty, c, true)
                                                               : WordPieces::empty;
    }

    // A word too long for the model is kept as no previous word: neither has entries.
    WordEnd endWord(const Beam& beam) const {
        // An empty word, as at the start or between two boundaries, adds no score and leaves the
        // previous word unchanged.
        if (words_.length(beam.wordPieces) == 0) return {0, beam.prevWord};
        const float increment = wordScore(beam);
        // Byte length is compared with the model's longest word, so such a word is scored as
        // unknown without a lookup.
        if (words_.length(beam.wordPieces) > longestWord_) return {increment, nullptr};
        return {increment, std::make_shared<const std::string>(words_.joined(beam.wordPieces))};
    }

    // Each finished word adds wordBonus plus lmWeight times the model score: a weight of 0.5,
    // bonus 1 and score -4 add -1.
    float wordScore(const Beam& beam) const {
        const auto prev = beam.prevWord ? std::optional<std::string_view>(*beam.prevWord) : std::nullopt;
        const float score = words_.length(beam.wordPieces) > longestWord_
                                ? unknownWordScore(prev)
                                : lm_->score(words_.joined(beam.wordPieces), prev);
        return wordBonus_ + lmWeight_ * score;
    }

    // What `score` gives a word without entries: the back-off of a listed `prev` plus the unknown score.
    float unknownWordScore(std::optional<std::string_view> prev) const {
        const auto unigram = prev ? lm_->unigram(*prev) : std::nullopt;
        return (unigram ? unigram->backoff : 0.0f) + ARPALanguageModel::unkLogProb;
    }

    // Scores each surviving beam's unfinished word as if a boundary followed; prevWord need not
    // change because nothing comes after.
    void scorePendingWords() {
        for (auto& beam : beams_) {
            if (words_.length(beam.wordPieces) > 0) beam.lmScore += wordScore(beam);
        }
    }

    // Compacts both arenas to what the current beams reference once their combined size reaches
    // the threshold, then sets the next threshold to twice the survivors, at least 65536: 40000
    // surviving nodes move it to 80000. The pointers into beams_ stay valid because keepOnly does
    // not touch beams_.
    void collectGarbage() {
        if (tree_.arena().size() + words_.arena().size() < nextCollection_) return;
        liveNodes_.clear();
        livePieces_.clear();
        for (auto& beam : beams_) {
            liveNodes_.push_back(&beam.node);
            livePieces_.push_back(&beam.wordPieces);
        }
        tree_.arena().keepOnly(liveNodes_);
        words_.arena().keepOnly(livePieces_);
        nextCollection_ = std::max<std::size_t>(minimumCollection, 2 * (tree_.arena().size() + words_.arena().size()));
    }

    // Every class below classCount except the blank is a candidate; only the best tokenCandidates
    // remain, so 0 leaves beams that can only stay through blanks.
    void rankCandidates(const std::vector<float>& frame, std::size_t classCount) {
        candidates_.clear();
        for (std::size_t v = 0; v < classCount; ++v) {
            if (static_cast<std::int64_t>(v) != blankId_) candidates_.push_back(static_cast<std::int64_t>(v));
        }
        const auto kept = std::min(tokenCandidates_, candidates_.size());
        // Value first, then the lower id: the order a stable sort would leave.
        std::partial_sort(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(kept),
                          candidates_.end(), [&](std::int64_t a, std::int64_t b) {
                              const float x = frame[static_cast<std::size_t>(a)];
                              const float y = frame[static_cast<std::size_t>(b)];
                              if (ranksAbove(x, y)) return true;
                              if (ranksAbove(y, x)) return false;
                              return a < b;
                          });
        // With values -0.5, -0.5 and -2 for ids 1, 2 and 3 and a limit of two, ids 1 then 2
        // remain; NaN values sort after every number.
        candidates_.resize(kept);
    }

    // Totals are computed once, since each is a log-add; the stable sort keeps first-reach order
    // among equal totals and puts NaN totals last, and the set is cut to beamWidth.
    void keepBest() {
        totals_.clear();
        order_.clear();
        for (std::size_t i = 0; i < next_.size(); ++i) {
            totals_.push_back(next_[i].total());
            order_.push_back(i);
        }
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return ranksAbove(totals_[a], totals_[b]); });
        order_.resize(std::min(order_.size(), beamWidth_));
        beams_.clear();
        // Moving out of next_ is fine because step clears it before the next frame.
        for (const auto i : order_) beams_.push_back(std::move(next_[i]));
    }

    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t minimumCollection = 1 << 16;

    std::size_t find(std::uint64_t hash) const {
        const auto found = byHash_.find(hash);
        return found == byHash_.end() ? none : found->second;
    }

    // byHash_ keeps the newest index per hash and sameHash_ links each entry to the one it
    // displaced, forming a newest-first chain per hash that ends at `none`.
    Beam& insert(std::uint64_t hash, Beam beam) {
        const auto index = next_.size();
        next_.push_back(std::move(beam));
        auto [slot, added] = byHash_.try_emplace(hash, index);
        sameHash_.push_back(added ? none : slot->second);
        slot->second = index;
        return next_.back();
    }

    const CtcVocabulary& vocabulary_;
    const ARPALanguageModel* lm_;
    std::size_t beamWidth_;
    float lmWeight_;
    float wordBonus_;
    std::int64_t blankId_;
    std::size_t tokenCandidates_;

    PrefixTree tree_;
    WordPieces words_;
    std::size_t longestWord_;
    std::size_t nextCollection_ = minimumCollection;
    std::vector<Beam> beams_;
    std::vector<Beam> next_;
    std::vector<std::size_t> sameHash_;  // the previous next-beam with the same hash
    std::unordered_map<std::uint64_t, std::size_t> byHash_;
    std::vector<std::int64_t> candidates_;
    std::vector<float> totals_;
    std::vector<std::size_t> order_;
    std::vector<std::size_t*> liveNodes_;
    std::vector<std::size_t*> livePieces_;
};

}  // namespace

// Subtracting the larger argument keeps both exponentials at most 1, so large values do not
// overflow; logAddExp(0, 0) is ln 2, about 0.693. The early returns avoid -inf minus -inf, which
// would be NaN.
float logAddExp(float a, float b) {
    if (a == negativeInfinity) return b;
    if (b == negativeInfinity) return a;
    const float m = a <= b ? b : a;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

// Every boundary becomes a space, including one inside a piece: "▁he", "llo", "▁world" join to "
// hello world", trimmed to "hello world".
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
    std::string pieces;
    for (const auto id : ids) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) pieces += found->second;
    }
    std::string text;
    for (std::size_t i = 0; i < pieces.size();) {
        if (std::string_view(pieces).substr(i).starts_with(wordBoundary)) {
            text += ' ';
            i += wordBoundary.size();
        } else {
            text += pieces[i++];
        }
    }
    return std::string(platform::text::UnicodeText::trimHorizontalWhitespace(text));
}

// The vector overload starts each arg-max from frame[0]; the array overload starts from negative
// infinity.
std::string ctcGreedyDecode(const CtcFrames& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
    return greedyDecode(logProbs, vocabulary, blankId, false);
}

std::string ctcGreedyDecode(const MLMultiArray& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
    return greedyDecode(framesOf(logProbs), vocabulary, blankId, true);
}

std::string ctcBeamSearch(const CtcFrames& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          std::int64_t beamWidth, float lmWeight, float wordBonus, std::int64_t blankId,
                          std::int64_t tokenCandidates) {
    if (beamWidth < 0) throw std::invalid_argument("The beam width must not be negative.");
    if (tokenCandidates < 0) throw std::invalid_argument("The number of token candidates must not be negative.");
    // No frames, or an empty first frame, decode to an empty string before any search state is
    // built.
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const auto classCount = logProbs.front().size();
    // Longer frames add only their first classCount token classes, though the blank is read from
    // any frame long enough to hold it.
    for (const auto& frame : logProbs) {
        if (frame.size() < classCount) {
            throw std::invalid_argument("Every frame needs at least as many classes as the first frame.");
        }
    }
    // The checks above make both casts nonnegative.
    PrefixBeamSearch search(vocabulary, lm, static_cast<std::size_t>(beamWidth), lmWeight, wordBonus, blankId,
                            static_cast<std::size_t>(tokenCandidates));
    return search.run(logProbs);
}

std::string ctcBeamSearch(const MLMultiArray& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          std::int64_t beamWidth, float lmWeight, float wordBonus, std::int64_t blankId,
                          std::int64_t tokenCandidates) {
    return ctcBeamSearch(framesOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace tessaro
