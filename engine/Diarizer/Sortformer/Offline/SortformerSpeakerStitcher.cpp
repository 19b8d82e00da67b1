/*
 * Matches the speakers of one diarization window to the global speaker columns by trying every
 * speaker ordering. alignment first builds an n×n table of frame-by-frame products between global
 * and window activity. It then scores each ordering from permutations, which a swap-based
 * recursive walk produces, by summing the table along that ordering, and keeps the highest.
 */
#include "engine/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

namespace tessaro::SortformerSpeakerStitcher {
namespace {

// Returns an empty order when n is zero or less, so a negative count never becomes a vector size.
std::vector<std::int64_t> identity(std::int64_t n) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    std::iota(order.begin(), order.end(), 0);
    return order;
}

// Fixes one position per depth. It first keeps the current element, then swaps each later element
// in and back, so current comes back unchanged and the identity is visited first. For example, n =
// 4 gives 24 orderings and n = 0 gives one empty ordering.
void walk(std::vector<std::int64_t>& current, std::size_t depth, std::vector<std::vector<std::int64_t>>& visited) {
    if (depth == current.size()) {
        visited.push_back(current);
        return;
    }
    walk(current, depth + 1, visited);
    for (std::size_t other = depth + 1; other < current.size(); ++other) {
        std::swap(current[depth], current[other]);
        walk(current, depth + 1, visited);
        std::swap(current[depth], current[other]);
    }
}

}  // namespace

std::vector<std::vector<std::int64_t>> permutations(std::int64_t n) {
    std::vector<std::int64_t> current = identity(n);
    std::vector<std::vector<std::int64_t>> visited;
    walk(current, 0, visited);
    return visited;
}

std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                    std::int64_t frames, std::int64_t numSpeakers) {
    const std::int64_t n = numSpeakers;
    if (frames <= 0 || n <= 0 || static_cast<std::int64_t>(global.size()) < frames * n ||
        static_cast<std::int64_t>(window.size()) < frames * n) {
        return identity(n);
    }
    // scores[i*n+j] sums global speaker i times window speaker j over all frames. A zero global
    // value would add nothing, so it is skipped.
    std::vector<float> scores(static_cast<std::size_t>(n * n), 0.0F);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t i = 0; i < n; ++i) {
            const float g = global[static_cast<std::size_t>(t * n + i)];
            if (g == 0.0F) continue;
            for (std::int64_t j = 0; j < n; ++j) scores[static_cast<std::size_t>(i * n + j)] += g * window[static_cast<std::size_t>(t * n + j)];
        }
    }
    float best = std::numeric_limits<float>::lowest();
    std::vector<std::int64_t> chosen = identity(n);
    // Each ordering pairs global speaker k with window speaker permutation[k]. The strict > keeps
    // the earliest ordering on ties.
    for (const auto& permutation : permutations(n)) {
        float score = 0.0F;
        for (std::int64_t k = 0; k < n; ++k) {
            score += scores[static_cast<std::size_t>(k * n + permutation[static_cast<std::size_t>(k)])];
        }
        if (score > best) {
            best = score;
            chosen = permutation;
        }
    }
    std::vector<std::int64_t> result(static_cast<std::size_t>(n));
    // Inverts the winner so the result is indexed by window speaker. For example, with n = 2 and
    // chosen [1, 0], window speaker 1 maps to column 0 and window speaker 0 maps to column 1.
    for (std::int64_t k = 0; k < n; ++k) result[static_cast<std::size_t>(chosen[static_cast<std::size_t>(k)])] = k;
    return result;
}

}  // namespace tessaro::SortformerSpeakerStitcher
