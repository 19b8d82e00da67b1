#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <functional>
#include <optional>
#include <queue>
#include <tuple>

namespace tessaro {

namespace {

// A pair as it stood when queued: it is still current while its left piece is
// alive and both pieces still end where they did (pieces only ever grow).
struct PendingPair {
    std::int64_t rank;
    std::size_t left;
    std::size_t leftEnd;
    std::size_t rightEnd;

    bool operator>(const PendingPair& other) const {
        return std::tie(rank, left) > std::tie(other.rank, other.left);
    }
};

}  // namespace

std::vector<std::string_view> BpeMergeRanks::merge(std::string_view text, const std::vector<std::size_t>& starts) const {
    const std::size_t count = starts.size();
    std::vector<std::size_t> ends(count);
    std::vector<std::size_t> next(count);
    std::vector<std::size_t> previous(count);
    std::vector<bool> alive(count, true);
    for (std::size_t i = 0; i < count; ++i) {
        ends[i] = i + 1 < count ? starts[i + 1] : text.size();
        next[i] = i + 1;
        previous[i] = i == 0 ? count : i - 1;
    }
    std::string key;
    std::priority_queue<PendingPair, std::vector<PendingPair>, std::greater<>> pending;
    auto queue = [&](std::size_t left) {
        if (left >= count || next[left] >= count) return;
        const std::size_t right = next[left];
        key.assign(text.substr(starts[left], ends[left] - starts[left]));
        key += ' ';
        key.append(text.substr(starts[right], ends[right] - starts[right]));
        const auto found = ranks_.find(key);
        if (found != ranks_.end()) pending.push({found->second, left, ends[left], ends[right]});
    };
    if (!ranks_.empty()) {
        for (std::size_t i = 0; i + 1 < count; ++i) queue(i);
    }
    while (!pending.empty()) {
        const PendingPair pair = pending.top();
        pending.pop();
        const std::size_t left = pair.left;
        if (!alive[left] || ends[left] != pair.leftEnd || next[left] >= count || ends[next[left]] != pair.rightEnd) {
            continue;
        }
        const std::size_t right = next[left];
        ends[left] = ends[right];
        alive[right] = false;
        next[left] = next[right];
        if (next[left] < count) previous[next[left]] = left;
        queue(previous[left]);
        queue(left);
    }
    std::vector<std::string_view> symbols;
    for (std::size_t i = 0; i < count; i = next[i]) symbols.push_back(text.substr(starts[i], ends[i] - starts[i]));
    return symbols;
}

std::vector<std::size_t> BpeMergeRanks::scalarStarts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    starts.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    return starts;
}

}  // namespace tessaro
