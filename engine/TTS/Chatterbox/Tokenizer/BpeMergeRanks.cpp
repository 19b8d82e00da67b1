#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tessaro {

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// A min-heap on (rank, left): the lowest rank first, the leftmost on a tie.
struct LaterPair {
    template <class Pair>
    bool operator()(const Pair& a, const Pair& b) const {
        return std::tie(a.rank, a.left) > std::tie(b.rank, b.left);
    }
};

}  // namespace

void BpeMergeRanks::Workspace::setScalars(std::string_view word) {
    text.assign(word);
    starts.clear();
    for (std::size_t i = 0; i < word.size(); ++i) {
        if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
}

// Queues the pair that starts at `left` if it has a rank. A queued pair is still
// current when popped while both pieces end where they did: pieces only grow,
// and a joined-away piece ends at `none`.
void BpeMergeRanks::queue(Workspace& w, std::size_t left) const {
    if (left == none || w.next_[left] == none) return;
    const std::size_t right = w.next_[left];
    const std::string_view text = w.text;
    w.key_.assign(text.substr(w.starts[left], w.ends_[left] - w.starts[left]));
    w.key_ += ' ';
    w.key_.append(text.substr(w.starts[right], w.ends_[right] - w.starts[right]));
    const auto found = ranks_.find(w.key_);
    if (found == ranks_.end()) return;
    w.pending_.push_back({found->second, left, w.ends_[left], w.ends_[right]});
    std::push_heap(w.pending_.begin(), w.pending_.end(), LaterPair{});
}

const std::vector<std::string_view>& BpeMergeRanks::merge(Workspace& w) const {
    const std::size_t count = w.starts.size();
    w.ends_.resize(count);
    w.next_.resize(count);
    w.previous_.resize(count);
    w.pending_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        w.ends_[i] = i + 1 < count ? w.starts[i + 1] : w.text.size();
        w.next_[i] = i + 1 < count ? i + 1 : none;
        w.previous_[i] = i == 0 ? none : i - 1;
    }
    if (!ranks_.empty()) {
        for (std::size_t i = 0; i + 1 < count; ++i) queue(w, i);
    }
    while (!w.pending_.empty()) {
        std::pop_heap(w.pending_.begin(), w.pending_.end(), LaterPair{});
        const Workspace::PendingPair pair = w.pending_.back();
        w.pending_.pop_back();
        const std::size_t left = pair.left;
        const std::size_t right = w.next_[left];
        if (w.ends_[left] != pair.leftEnd || right == none || w.ends_[right] != pair.rightEnd) continue;
        w.ends_[left] = w.ends_[right];
        w.ends_[right] = none;
        w.next_[left] = w.next_[right];
        if (w.next_[left] != none) w.previous_[w.next_[left]] = left;
        queue(w, w.previous_[left]);
        queue(w, left);
    }
    w.symbols_.clear();
    const std::string_view text = w.text;
    for (std::size_t i = count == 0 ? none : 0; i != none; i = w.next_[i]) {
        w.symbols_.push_back(text.substr(w.starts[i], w.ends_[i] - w.starts[i]));
    }
    return w.symbols_;
}

}  // namespace tessaro
