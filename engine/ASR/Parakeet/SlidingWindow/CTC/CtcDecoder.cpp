#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tessaro {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordBoundary = "\u2581";

// Descending order in which NaN ranks below every number, so sorts get a strict order.
bool ranksAbove(float a, float b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a > b;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& piece : pieces) word += piece;
    return word;
}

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
            frame[static_cast<std::size_t>(v)] = static_cast<float>(elementAt(array, t * strides[1] + v * strides[2]));
        }
    }
    return frames;
}

std::string greedyDecode(const CtcFrames& frames, const CtcVocabulary& vocabulary, std::int64_t blankId,
                         bool maximumFromNegativeInfinity) {
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> previous;
    for (const auto& frame : frames) {
        if (frame.empty()) continue;
        std::int64_t best = 0;
        float bestValue = maximumFromNegativeInfinity ? negativeInfinity : frame[0];
        for (std::size_t v = 0; v < frame.size(); ++v) {
            if (frame[v] > bestValue) {
                best = static_cast<std::int64_t>(v);
                bestValue = frame[v];
            }
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

// Prefixes live in an append-only tree: a beam holds its last node, and a prefix's
// hash is built from its parent's, so no step copies or hashes a whole prefix.
class PrefixTree {
public:
    static constexpr std::size_t root = 0;

    std::size_t child(std::size_t parent, std::int64_t token) {
        nodes_.push_back({parent, token, childHash(parent, token), nodes_[parent].length + 1});
        return nodes_.size() - 1;
    }
    std::uint64_t hash(std::size_t node) const { return nodes_[node].hash; }
    std::uint64_t childHash(std::size_t parent, std::int64_t token) const {
        std::uint64_t x = nodes_[parent].hash ^ (static_cast<std::uint64_t>(token) * 0x9E3779B97F4A7C15ull);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    std::optional<std::int64_t> lastToken(std::size_t node) const {
        if (node == root) return std::nullopt;
        return nodes_[node].token;
    }
    // Walks both chains only until they meet, which equal prefixes do within a few steps.
    bool samePrefix(std::size_t a, std::size_t b) const {
        while (a != b) {
            const auto& x = nodes_[a];
            const auto& y = nodes_[b];
            if (x.hash != y.hash || x.length != y.length || x.token != y.token || x.length == 0) return false;
            a = x.parent;
            b = y.parent;
        }
        return true;
    }
    bool isChild(std::size_t node, std::size_t parent, std::int64_t token) const {
        const auto& x = nodes_[node];
        return x.token == token && x.length == nodes_[parent].length + 1 && samePrefix(x.parent, parent);
    }
    std::vector<std::int64_t> ids(std::size_t node) const {
        std::vector<std::int64_t> result;
        for (; node != root; node = nodes_[node].parent) result.push_back(nodes_[node].token);
        std::reverse(result.begin(), result.end());
        return result;
    }

private:
    struct Node {
        std::size_t parent;
        std::int64_t token;
        std::uint64_t hash;
        std::size_t length;
    };
    std::vector<Node> nodes_{{root, -1, 0x243F6A8885A308D3ull, 0}};
};

struct Beam {
    std::size_t node;
    float pBlank;
    float pNonBlank;
    float lmScore;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
};

// The beam set iterates in rank order (best total first, ties in order of creation);
// the beams of the next frame are kept in the order they are first reached.
class PrefixBeamSearch {
public:
    PrefixBeamSearch(const CtcVocabulary& vocabulary, const ARPALanguageModel* lm, std::size_t beamWidth,
                     float lmWeight, float wordBonus, std::int64_t blankId, std::size_t tokenCandidates)
        : vocabulary_(vocabulary), lm_(lm), beamWidth_(beamWidth), lmWeight_(lmWeight), wordBonus_(wordBonus),
          blankId_(blankId), tokenCandidates_(tokenCandidates) {
        beams_.push_back({PrefixTree::root, 0, negativeInfinity, 0, {}, std::nullopt});
    }

    std::string run(const CtcFrames& frames) {
        const auto classCount = frames.front().size();
        for (const auto& frame : frames) step(frame, classCount);
        if (lm_ != nullptr) scorePendingWords();
        const Beam* best = nullptr;
        for (const auto& beam : beams_) {
            if (best == nullptr || beam.total() > best->total()) best = &beam;
        }
        return best == nullptr ? std::string() : decodeCtcTokenIds(tree_.ids(best->node), vocabulary_);
    }

private:
    void step(const std::vector<float>& frame, std::size_t classCount) {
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
            for (const auto c : candidates_) extend(beam, c, frame[static_cast<std::size_t>(c)], total);
        }
        keepBest();
    }

    void extend(const Beam& beam, std::int64_t c, float p, float total) {
        if (c != tree_.lastToken(beam.node)) {
            addExtension(beam, c, total + p);
            return;
        }
        auto& stay = entryFor(beam, beam.node);
        stay.pNonBlank = logAddExp(stay.pNonBlank, beam.pNonBlank + p);
        addExtension(beam, c, beam.pBlank + p);
    }

    // next[beam's prefix], made with the beam's own language-model state when new.
    Beam& entryFor(const Beam& beam, std::size_t node) {
        const auto hash = tree_.hash(node);
        for (auto i = find(hash); i != none; i = sameHash_[i]) {
            if (tree_.samePrefix(next_[i].node, node)) return next_[i];
        }
        return insert(hash, {node, negativeInfinity, negativeInfinity, beam.lmScore, beam.wordPieces, beam.prevWord});
    }

    void addExtension(const Beam& beam, std::int64_t c, float value) {
        const auto hash = tree_.childHash(beam.node, c);
        for (auto i = find(hash); i != none; i = sameHash_[i]) {
            if (tree_.isChild(next_[i].node, beam.node, c)) {
                next_[i].pNonBlank = logAddExp(next_[i].pNonBlank, value);
                return;
            }
        }
        Beam created{tree_.child(beam.node, c), negativeInfinity, value, beam.lmScore, {}, beam.prevWord};
        applyWordBookkeeping(beam, c, created);
        insert(hash, std::move(created));
    }

    void applyWordBookkeeping(const Beam& beam, std::int64_t c, Beam& created) const {
        if (lm_ == nullptr) {
            created.wordPieces = beam.wordPieces;
            return;
        }
        const auto found = vocabulary_.find(c);
        const std::string_view text = found == vocabulary_.end() ? std::string_view() : found->second;
        if (!text.starts_with(wordBoundary)) {
            created.wordPieces = beam.wordPieces;
            created.wordPieces.emplace_back(text);
            return;
        }
        auto word = joined(beam.wordPieces);
        if (!word.empty()) {
            created.lmScore += wordScore(word, beam.prevWord);
            created.prevWord = std::move(word);
        }
        if (text.size() > wordBoundary.size()) created.wordPieces.emplace_back(text.substr(wordBoundary.size()));
    }

    float wordScore(const std::string& word, const std::optional<std::string>& prevWord) const {
        const auto prev = prevWord ? std::optional<std::string_view>(*prevWord) : std::nullopt;
        return wordBonus_ + lmWeight_ * lm_->score(word, prev);
    }

    void scorePendingWords() {
        for (auto& beam : beams_) {
            const auto word = joined(beam.wordPieces);
            if (!word.empty()) beam.lmScore += wordScore(word, beam.prevWord);
        }
    }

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
        candidates_.resize(kept);
    }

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
        for (const auto i : order_) beams_.push_back(std::move(next_[i]));
    }

    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    std::size_t find(std::uint64_t hash) const {
        const auto found = byHash_.find(hash);
        return found == byHash_.end() ? none : found->second;
    }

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
    std::vector<Beam> beams_;
    std::vector<Beam> next_;
    std::vector<std::size_t> sameHash_;  // the previous next-beam with the same hash
    std::unordered_map<std::uint64_t, std::size_t> byHash_;
    std::vector<std::int64_t> candidates_;
    std::vector<float> totals_;
    std::vector<std::size_t> order_;
};

}  // namespace

float logAddExp(float a, float b) {
    if (a == negativeInfinity) return b;
    if (b == negativeInfinity) return a;
    const float m = a <= b ? b : a;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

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
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const auto classCount = logProbs.front().size();
    for (const auto& frame : logProbs) {
        if (frame.size() < classCount) {
            throw std::invalid_argument("Every frame needs at least as many classes as the first frame.");
        }
    }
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
