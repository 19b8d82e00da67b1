#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// One agreeing run: left[leftStartIndex + k] matches right[rightStartIndex + k]
// for every k below length.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;

    bool operator==(const SequenceMatch&) const = default;
};

// Searches for where two sequences agree under a caller's test, which is
// always called as matcher(first sequence's element, second's) and need be
// neither symmetric nor transitive. Stateless.
class SequenceMatcher {
public:
    // The longest suffix of `previous` (2 to maxOverlap elements) that equals a
    // prefix of `current`.
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous,
                                                              const std::vector<T>& current, std::int64_t maxOverlap,
                                                              Matcher matcher) {
        const std::int64_t a = std::min(size(previous), maxOverlap);
        const std::int64_t b = std::min(size(current), maxOverlap);
        if (a < 2 || b < 2) return std::nullopt;
        for (std::int64_t length = std::min(a, b); length >= 2; --length) {
            const std::int64_t start = size(previous) - length;
            if (runMatches(previous, start, current, 0, length, matcher)) return SequenceMatch{start, 0, length};
        }
        return std::nullopt;
    }

    // The longest run of the last maxSearchLength elements of `previous` that
    // occurs in `current` starting before boundarySearchFrames; ties go to the
    // smallest left start, then the smallest right start.
    template <class T, class Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous,
                                                                  const std::vector<T>& current,
                                                                  std::int64_t maxSearchLength,
                                                                  std::int64_t boundarySearchFrames, Matcher matcher) {
        if (size(previous) < 2 || size(current) < 2) return std::nullopt;
        const std::int64_t lowest = std::max<std::int64_t>(0, size(previous) - maxSearchLength);
        for (std::int64_t length = std::min(size(current), maxSearchLength); length >= 2; --length) {
            for (std::int64_t left = lowest; left <= size(previous) - length; ++left) {
                const std::int64_t rightEnd = std::min(size(current) - length + 1, boundarySearchFrames);
                for (std::int64_t right = 0; right < rightEnd; ++right) {
                    if (runMatches(previous, left, current, right, length, matcher)) {
                        return SequenceMatch{left, right, length};
                    }
                }
            }
        }
        return std::nullopt;
    }

    // One length-1 match per pair of a longest common subsequence, ascending;
    // a tie while backtracking steps along the right sequence.
    template <class T, class Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left,
                                                                   const std::vector<T>& right, Matcher matcher) {
        const std::size_t n = left.size();
        const std::size_t m = right.size();
        std::vector<std::int32_t> table((n + 1) * (m + 1), 0);
        const auto at = [m, &table](std::size_t i, std::size_t j) -> std::int32_t& { return table[i * (m + 1) + j]; };
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = 1; j <= m; ++j) {
                at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1
                                                               : std::max(at(i - 1, j), at(i, j - 1));
            }
        }
        std::vector<SequenceMatch> pairs;
        std::size_t i = n;
        std::size_t j = m;
        while (i >= 1 && j >= 1) {
            if (matcher(left[i - 1], right[j - 1])) {
                pairs.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                --i;
                --j;
            } else if (at(i, j - 1) < at(i - 1, j)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(pairs.begin(), pairs.end());
        return pairs;
    }

private:
    template <class T>
    static std::int64_t size(const std::vector<T>& values) {
        return static_cast<std::int64_t>(values.size());
    }

    template <class T, class Matcher>
    static bool runMatches(const std::vector<T>& left, std::int64_t leftStart, const std::vector<T>& right,
                           std::int64_t rightStart, std::int64_t length, Matcher& matcher) {
        for (std::int64_t k = 0; k < length; ++k) {
            if (!matcher(left[leftStart + k], right[rightStart + k])) return false;
        }
        return true;
    }
};

}  // namespace tessaro
