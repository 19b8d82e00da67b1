/*
 * Merges the token lists decoded from two overlapping audio windows into one list, and builds the
 * vocabulary tables that the merge relies on. mergeChunks collects the tokens each list has in the
 * overlap. It looks first for the longest run of consecutive tokens both windows agree on, then
 * for a common subsequence, and falls back to a cut at the overlap's midpoint when neither is
 * usable. mergeUsingMatches splices the two lists around the matched tokens, choosing which window
 * fills each gap and keeping a word whole at the seam by means of the splice-safe ids. Those ids
 * come from spliceSafeTokenIds and the case groups from caseVariantCanonicalIds, while
 * enforceMonotonicTimestamps is a separate pass that makes timestamps non-decreasing.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>

using platform::text::UnicodeText;

namespace tessaro {

namespace {

// Length of one frame in seconds, so an overlap of 1.6 s is 1.6 / 0.08 = 20 frames.
constexpr double secondsPerFrame = 0.08;
// A matched later-window token no more than this many frames past its window's decode start may
// keep the earlier window's timing; see matchedToken.
constexpr std::int64_t realignmentReachFrames = 5;

// A token of an overlap region and its position in its own window's list.
// Times are compared in whole frames (a token ends one frame after it starts),
// so neighbouring frames never overlap through rounding.
struct IndexedToken {
    std::size_t index;
    FrameToken token;
};

// Indices into the two overlap lists, not the full token lists, of one matched pair.
struct Pair {
    std::size_t left;
    std::size_t right;
};

using Tokens = std::vector<FrameToken>;

// With no id set (nullopt), no token counts as safe, so callers that test safeIds first take their
// unrestricted path.
bool isSafe(const ChunkProcessor::SpliceSafeIds& safeIds, const FrameToken& token) {
    return safeIds && safeIds->contains(token.token);
}

// Appends from[begin, end); an empty or inverted range appends nothing.
void append(Tokens& out, const Tokens& from, std::size_t begin, std::size_t end) {
    if (begin < end) out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                                from.begin() + static_cast<std::ptrdiff_t>(end));
}

// Two overlap tokens match when they have the same id, or case variants of one piece, and their
// start frames are closer than the tolerance.
class MatchingRule {
public:
    MatchingRule(const ChunkProcessor::CaseVariantIds& variants, double toleranceFrames)
        : variants_(variants), toleranceFrames_(toleranceFrames) {}

    bool operator()(const IndexedToken& a, const IndexedToken& b) const {
        // The tolerance test is strict: with 20 overlap frames the tolerance is 10, so tokens 9
        // frames apart match and tokens 10 frames apart do not.
        return sameWord(a.token.token, b.token.token) &&
               static_cast<double>(std::abs(a.token.timestamp - b.token.timestamp)) < toleranceFrames_;
    }

private:
    bool sameWord(std::int64_t a, std::int64_t b) const {
        if (a == b) return true;
        // Without a variant table, only identical ids match.
        if (!variants_ || variants_->empty()) return false;
        const auto first = variants_->find(a);
        const auto second = variants_->find(b);
        // Both ids must be in the table and share one canonical id; an id missing from the table
        // matches only itself.
        return first != variants_->end() && second != variants_->end() && first->second == second->second;
    }

    // Held by reference, so the CaseVariantIds passed in must outlive the rule.
    const ChunkProcessor::CaseVariantIds& variants_;
    double toleranceFrames_;
};

// The longest run of consecutive matching pairs; the first found wins a tie.
std::vector<Pair> bestContiguousRun(const std::vector<IndexedToken>& left, const std::vector<IndexedToken>& right,
                                    const MatchingRule& matches) {
    std::size_t bestLeft = 0;
    std::size_t bestRight = 0;
    std::size_t bestLength = 0;
    // Every start pair is tried and extended greedily, and only a strictly longer run replaces the
    // best one.
    for (std::size_t i = 0; i < left.size(); ++i) {
        for (std::size_t j = 0; j < right.size(); ++j) {
            std::size_t length = 0;
            while (i + length < left.size() && j + length < right.size() &&
                   matches(left[i + length], right[j + length])) {
                ++length;
            }
            if (length > bestLength) {
                bestLeft = i;
                bestRight = j;
                bestLength = length;
            }
        }
    }
    // An empty result means that no pair matched at all.
    std::vector<Pair> pairs;
    for (std::size_t k = 0; k < bestLength; ++k) pairs.push_back({bestLeft + k, bestRight + k});
    return pairs;
}

// Returns tokens.size() when every token starts before cutFrame.
std::size_t firstStartingAtOrAfter(const Tokens& tokens, double cutFrame) {
    const auto found = std::find_if(tokens.begin(), tokens.end(), [cutFrame](const FrameToken& token) {
        return static_cast<double>(token.timestamp) >= cutFrame;
    });
    return static_cast<std::size_t>(found - tokens.begin());
}

std::optional<std::size_t> firstSafeFrom(const Tokens& tokens, std::size_t from,
                                         const ChunkProcessor::SpliceSafeIds& safeIds) {
    for (std::size_t index = from; index < tokens.size(); ++index) {
        if (isSafe(safeIds, tokens[index])) return index;
    }
    return std::nullopt;
}

// Keeps earlier's tokens that start before the cut and later's tokens from the cut on. For
// example, earlier at frames 10, 12, 14, 16 and later at 13, 15, 17 with cut 15 keep earlier[0..3)
// and later from index 1. With splice-safe ids, both cut points move forward to the next word
// start.
Tokens midpointCut(const Tokens& earlier, const Tokens& later, double cutFrame,
                   const ChunkProcessor::SpliceSafeIds& safeIds) {
    std::size_t left = firstStartingAtOrAfter(earlier, cutFrame);
    std::size_t right = firstStartingAtOrAfter(later, cutFrame);
    if (safeIds) {
        // If no word start follows, earlier is kept whole; a cut at index 0 is left where it is.
        if (left >= 1 && left < earlier.size()) left = firstSafeFrom(earlier, left, safeIds).value_or(earlier.size());
        // If later has no word start at or after the cut, its cut stays put.
        if (right < later.size()) right = firstSafeFrom(later, right, safeIds).value_or(right);
    }
    Tokens merged;
    append(merged, earlier, 0, left);
    append(merged, later, right, later.size());
    return merged;
}

// Scans back from endingAt, inclusive, to the nearest word-start token; the index-- > 0 form
// counts down through 0 without unsigned wrap.
std::optional<std::size_t> wordInitialIndex(const Tokens& tokens, std::size_t endingAt,
                                            const ChunkProcessor::SpliceSafeIds& safeIds) {
    for (std::size_t index = endingAt + 1; index-- > 0;) {
        if (isSafe(safeIds, tokens[index])) return index;
    }
    return std::nullopt;
}

// Removes the last word, from its word-start token to the end; it returns false and leaves tokens
// untouched when no token is word-initial.
bool popSeamWord(Tokens& tokens, const ChunkProcessor::SpliceSafeIds& safeIds) {
    for (std::size_t index = tokens.size(); index-- > 0;) {
        if (isSafe(safeIds, tokens[index])) {
            tokens.resize(index);
            return true;
        }
    }
    return false;
}

// The matched token k: the earlier window's id and confidence, with the later
// window's timing unless that token lies within the first frames of its
// window's decoded span and the earlier window saw at least as much after it.
FrameToken matchedToken(const FrameToken& earlier, const FrameToken& later,
                        const std::optional<ChunkProcessor::SeamWindows>& seam) {
    // Starting from the earlier token keeps its id and confidence.
    FrameToken merged = earlier;
    if (seam) {
        const std::int64_t intoLater = later.timestamp - seam->right.decodeStart;
        // Example: a later token 3 frames into its span, with the earlier window running 10 frames
        // past the earlier token, fails both tests and keeps the earlier timing; at 7 frames in, 7
        // > 5 takes the later timing.
        if (intoLater > realignmentReachFrames || seam->left.end - earlier.timestamp < intoLater) {
            merged.timestamp = later.timestamp;
            merged.duration = later.duration;
        }
    }
    return merged;
}

// Requires at least one match, and the gap arithmetic assumes that indices rise from pair to pair
// on both sides.
Tokens mergeUsingMatches(const std::vector<Pair>& matches, const std::vector<IndexedToken>& overlapLeft,
                         const std::vector<IndexedToken>& overlapRight, const Tokens& earlier, const Tokens& later,
                         const ChunkProcessor::SpliceSafeIds& safeIds,
                         const std::optional<ChunkProcessor::SeamWindows>& seam) {
    std::vector<std::size_t> lefts;
    std::vector<std::size_t> rights;
    Tokens matched;
    for (const Pair& pair : matches) {
        // Overlap indices are translated back to positions in the full lists.
        lefts.push_back(overlapLeft[pair.left].index);
        rights.push_back(overlapRight[pair.right].index);
        matched.push_back(matchedToken(earlier[lefts.back()], later[rights.back()], seam));
    }
    Tokens out;
    // Everything earlier holds before the first match is kept.
    append(out, earlier, 0, lefts.front());
    for (std::size_t k = 0; k < matched.size(); ++k) {
        out.push_back(matched[k]);
        if (k + 1 == matched.size()) break;
        // Between two matches, the window that put more tokens in the gap supplies it, and earlier
        // wins ties. For example, lefts 4 and 7 against rights 2 and 4 give 2 tokens against 1, so
        // earlier's indices 5 and 6 are copied.
        const bool fromEarlier = lefts[k + 1] - lefts[k] >= rights[k + 1] - rights[k];
        const Tokens& source = fromEarlier ? earlier : later;
        const std::size_t begin = (fromEarlier ? lefts[k] : rights[k]) + 1;
        const std::size_t end = fromEarlier ? lefts[k + 1] : rights[k + 1];
        // Earlier's gap tokens move by as much as matchedToken moved the match before them, while
        // later's tokens already carry the later timing.
        const std::int64_t shift = fromEarlier ? matched[k].timestamp - earlier[lefts[k]].timestamp : 0;
        for (std::size_t index = begin; index < end; ++index) {
            FrameToken gapToken = source[index];
            if (seam) {
                // Each gap token is clamped between the timestamps of the two matches around it.
                gapToken.timestamp =
                    std::min(matched[k + 1].timestamp, std::max(matched[k].timestamp, gapToken.timestamp + shift));
            }
            out.push_back(gapToken);
        }
    }

    // After the last match the rest of later follows; when the seam splits a word, that word is
    // taken from one window only.
    const std::size_t next = rights.back() + 1;
    if (next == later.size()) return out;
    // With no ids, or when the next later token opens a word, the tail is appended as it is.
    if (!safeIds || isSafe(safeIds, later[next])) {
        append(out, later, next, later.size());
        return out;
    }
    // later[next] continues a word the seam cut through.
    if (const auto wordStart = wordInitialIndex(later, rights.back(), safeIds); wordStart && popSeamWord(out, safeIds)) {
        append(out, later, *wordStart, later.size());
        return out;
    }
    // Otherwise the word is finished from earlier, and later resumes at its next word start, or at
    // next if there is none.
    for (std::size_t index = lefts.back() + 1; index < earlier.size() && !isSafe(safeIds, earlier[index]); ++index) {
        out.push_back(earlier[index]);
    }
    append(out, later, firstSafeFrom(later, next, safeIds).value_or(next), later.size());
    return out;
}

// True for an empty piece as well, because all_of holds over no scalars; the public wrapper rules
// that case out.
bool isPunctuationOrSymbol(std::string_view piece) {
    const std::u32string scalars = UnicodeText::scalars(piece);
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return UnicodeText::isPunctuation(scalar) || UnicodeText::isSymbol(scalar);
    });
}

}  // namespace

// When one list is empty, the other is returned unchanged.
std::vector<FrameToken> ChunkProcessor::mergeChunks(const std::vector<FrameToken>& earlier,
                                                    const std::vector<FrameToken>& later,
                                                    const SpliceSafeIds& spliceSafeTokenIds,
                                                    const CaseVariantIds& caseVariantIds,
                                                    const std::optional<SeamWindows>& seam) const {
    if (earlier.empty()) return later;
    if (later.empty()) return earlier;
    // Earlier ends one frame after its last token starts; when later starts at or after that
    // point, the lists do not overlap and are simply joined.
    const std::int64_t leftEnd = earlier.back().timestamp + 1;
    const std::int64_t rightStart = later.front().timestamp;
    if (leftEnd <= rightStart) {
        Tokens joined = earlier;
        append(joined, later, 0, later.size());
        return joined;
    }
    // Example: earlier's last token at 99 and later's first at 90 give leftEnd 100 and rightStart
    // 90. With 20 overlap frames, earlier contributes tokens from frame 70 on and later
    // contributes tokens before frame 120.
    const double overlapFrames = overlapSeconds_ / secondsPerFrame;
    std::vector<IndexedToken> overlapLeft;
    for (std::size_t index = 0; index < earlier.size(); ++index) {
        if (static_cast<double>(earlier[index].timestamp + 1 - rightStart) > -overlapFrames) {
            overlapLeft.push_back({index, earlier[index]});
        }
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t index = 0; index < later.size(); ++index) {
        if (static_cast<double>(later[index].timestamp - leftEnd) < overlapFrames) {
            overlapRight.push_back({index, later[index]});
        }
    }
    // In that example the cut is (100 + 90) / 2 = 95.
    const double cutFrame = static_cast<double>(leftEnd + rightStart) / 2.0;
    // Fewer than two overlap tokens on either side is too little to match, so the midpoint cut is
    // used.
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) {
        return midpointCut(earlier, later, cutFrame, spliceSafeTokenIds);
    }

    const MatchingRule matches(caseVariantIds, overlapFrames / 2.0);
    const std::vector<Pair> run = bestContiguousRun(overlapLeft, overlapRight, matches);
    // The run is accepted only when it covers at least half of earlier's overlap, and at least one
    // token: 10 overlap tokens need a run of 5.
    if (!run.empty() && run.size() >= std::max<std::size_t>(1, overlapLeft.size() / 2)) {
        return mergeUsingMatches(run, overlapLeft, overlapRight, earlier, later, spliceSafeTokenIds, seam);
    }
    std::vector<Pair> subsequence;
    // Otherwise the common subsequence under the same rule is used, which allows tokens that only
    // one window produced between the matches.
    for (const SequenceMatch& match : SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches)) {
        subsequence.push_back({static_cast<std::size_t>(match.leftStartIndex),
                               static_cast<std::size_t>(match.rightStartIndex)});
    }
    // With no common token at all, only the midpoint cut is left.
    if (subsequence.empty()) return midpointCut(earlier, later, cutFrame, spliceSafeTokenIds);
    return mergeUsingMatches(subsequence, overlapLeft, overlapRight, earlier, later, spliceSafeTokenIds, seam);
}

bool ChunkProcessor::isPunctuationOrSymbolPiece(std::string_view piece) {
    return !piece.empty() && isPunctuationOrSymbol(piece);
}

bool ChunkProcessor::isSpliceSafePiece(std::string_view piece) {
    if (piece.empty()) return false;
    // A piece is splice-safe when it opens a word, with the word-start mark or a leading space, or
    // when it consists only of punctuation or symbols.
    return piece.starts_with("\u2581") || piece.starts_with(' ') || isPunctuationOrSymbol(piece);
}

ChunkProcessor::SpliceSafeIds ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    // An empty vocabulary gives nullopt, which switches off every splice-safe rule in the merge.
    if (vocabulary.empty()) return std::nullopt;
    std::unordered_set<std::int64_t> ids;
    for (const auto& [id, piece] : vocabulary) {
        if (isSpliceSafePiece(piece)) ids.insert(id);
    }
    return ids;
}

// Groups ids whose pieces lowercase to the same text, and only groups of two or more enter the
// map. Each id maps to the id whose piece is already lowercase, or else to the smallest id, so
// Hello (7) and hello (9) both map to 9.
ChunkProcessor::CaseVariantIds ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::unordered_map<std::string, std::vector<std::int64_t>> groups;
    for (const auto& [id, piece] : vocabulary) groups[UnicodeText::lowercased(piece)].push_back(id);
    std::unordered_map<std::int64_t, std::int64_t> canonical;
    for (auto& [lower, ids] : groups) {
        if (ids.size() < 2) continue;
        // Sorting makes the fallback to the smallest id independent of the map's iteration order.
        std::sort(ids.begin(), ids.end());
        const auto alreadyLower = std::find_if(ids.begin(), ids.end(), [&](std::int64_t id) {
            return vocabulary.at(id) == lower;
        });
        const std::int64_t representative = alreadyLower != ids.end() ? *alreadyLower : ids.front();
        for (std::int64_t id : ids) canonical[id] = representative;
    }
    // When no piece has a case variant the result is nullopt, so MatchingRule compares ids only.
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

std::vector<FrameToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<FrameToken> tokens) {
    if (tokens.size() < 2) return tokens;
    // Each timestamp becomes the largest seen so far, so 5, 3, 8 becomes 5, 5, 8; order, ids and
    // durations are unchanged.
    std::int64_t running = tokens.front().timestamp;
    for (FrameToken& token : tokens) {
        running = std::max(running, token.timestamp);
        token.timestamp = running;
    }
    return tokens;
}

}  // namespace tessaro
