// Word pieces ("▁" marks a word's start) and the reconciliation of the word
// that straddles the seam of two sliding windows.
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "engine/Shared/ASRConstants.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cstdlib>

namespace tessaro {

namespace {

using platform::text::UnicodeText;

// The SentencePiece word-boundary marker; a piece that starts with it opens a new word.
constexpr std::string_view wordMark = ASRConstants::sentencePieceWordBoundary;

// A byte-wise prefix test; an empty prefix always matches.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A piece counts as marked when it begins with the marker or its first Unicode scalar is
// horizontal whitespace; an empty piece is unmarked.
bool isMarked(std::string_view piece) {
    if (startsWith(piece, wordMark)) return true;
    const std::u32string scalars = UnicodeText::scalars(piece);
    return !scalars.empty() && UnicodeText::isHorizontalWhitespace(scalars.front());
}

// Searching resumes after the inserted text, so a replacement is never scanned again.
std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (auto found = text.find(from); found != std::string::npos; found = text.find(from, found + to.size())) {
        text.replace(found, from.size(), to);
    }
    return text;
}

// Exact matches only: ASCII apostrophe, U+2019 and hyphen-minus; a marked "▁'" is not matched
// here, which is why startsWordPiece strips marks first.
bool isApostropheOrHyphen(std::string_view text) { return text == "'" || text == "\u2019" || text == "-"; }

// Neither marked nor punctuation: a piece that continues a word.
bool continuesWord(std::string_view piece) { return !isMarked(piece) && !AsrManager::isPunctuationPiece(piece); }

// An apostrophe or hyphen piece followed by a piece that continues the word.
bool joinsNext(const std::vector<std::string>& pieces, std::size_t index, std::size_t end) {
    // E.g. in ["▁don", "'", "t"] index 1 joins, since "t" continues the word; in ["▁rock", "-",
    // "▁and"] it does not, since "▁and" is marked.
    return isApostropheOrHyphen(pieces[index]) && index + 1 < end && continuesWord(pieces[index + 1]);
}

// Punctuation that does not open a word; the seam scans step over such pieces.
bool isSkippablePunctuation(const std::vector<std::string>& pieces, std::size_t index) {
    return AsrManager::isPunctuationPiece(pieces[index]) && !AsrManager::startsWordPiece(pieces, index);
}

// Inclusive: frames 10 and 12 match with tolerance 2.
bool within(std::int64_t a, std::int64_t b, std::int64_t tolerance) { return std::llabs(a - b) <= tolerance; }

// Half-open range [from, to); to must lie between from and pieces.size() for the subspan.
std::string coreOf(const std::vector<std::string>& pieces, std::size_t from, std::size_t to) {
    return AsrManager::wordCore(std::span<const std::string>(pieces).subspan(from, to - from));
}

}  // namespace

// Strips one leading marker and the horizontal whitespace, then needs at least one scalar with all
// of them punctuation: "▁," is punctuation, while "▁" and "▁a," are not.
bool AsrManager::isPunctuationPiece(std::string_view piece) {
    if (startsWith(piece, wordMark)) piece.remove_prefix(wordMark.size());
    const std::u32string scalars = UnicodeText::scalars(UnicodeText::trimHorizontalWhitespace(piece));
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), UnicodeText::isPunctuation);
}

// Unmarked pieces never start a word. A marked punctuation piece starts one only if, without marks
// and whitespace, it is an apostrophe or hyphen followed by a continuing piece, e.g. "▁'" before
// "em".
bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, std::size_t index) {
    const std::string& piece = pieces[index];
    if (!isMarked(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    // Removes every marker in the piece, not only a leading one.
    const std::string bare = replacedAll(piece, wordMark, "");
    return isApostropheOrHyphen(UnicodeText::trimHorizontalWhitespace(bare)) && index + 1 < pieces.size() &&
           continuesWord(pieces[index + 1]);
}

// Returns the exclusive end of the word begun at start, passing over continuing pieces and
// apostrophe or hyphen joins two pieces at a time; e.g. ["▁don", "'", "t", "."] from 0 gives 3.
// The start piece itself is not tested.
std::size_t AsrManager::wordExtent(const std::vector<std::string>& pieces, std::size_t start) {
    std::size_t end = start + 1;
    while (end < pieces.size()) {
        if (isMarked(pieces[end])) break;
        if (!isPunctuationPiece(pieces[end])) {
            ++end;
        } else if (joinsNext(pieces, end, pieces.size())) {
            end += 2;
        } else {
            break;
        }
    }
    return end;
}

// Finds the last marked piece; e.g. ["▁hello", "▁wor", "ld"] gives 1. A mark only at index 0, or
// no mark, gives nullopt, so the result always has something before it.
std::optional<std::size_t> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    // The post-decrement walks size-1 down to 0 without unsigned wraparound.
    for (std::size_t index = pieces.size(); index-- > 0;) {
        if (isMarked(pieces[index])) return index > 0 ? std::optional<std::size_t>(index) : std::nullopt;
    }
    return std::nullopt;
}

// Joins the pieces, turns markers into spaces and U+2019 into an ASCII apostrophe, lowercases,
// then trims whitespace and punctuation from both ends only; e.g. ["▁Don", "’", "t", "."] gives
// "don't".
std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    const std::string lowered =
        UnicodeText::lowercased(replacedAll(replacedAll(joined, wordMark, " "), "\u2019", "'"));
    return std::string(UnicodeText::trim(lowered, [](char32_t scalar) {
        return UnicodeText::isHorizontalWhitespace(scalar) || UnicodeText::isPunctuation(scalar);
    }));
}

// Looks only at the first min(pieces, timestamps, limit) pieces and stamps each word with its
// first piece's frame; pieces that do not start a word are skipped, and a word that runs past the
// limit is cut at it.
std::vector<AsrManager::WordAt> AsrManager::words(const std::vector<std::string>& pieces,
                                                  const std::vector<std::int64_t>& timestamps, std::size_t limit) {
    const std::size_t count = std::min({pieces.size(), timestamps.size(), limit});
    std::vector<WordAt> result;
    for (std::size_t index = 0; index < count;) {
        if (!startsWordPiece(pieces, index)) {
            ++index;
            continue;
        }
        const std::size_t end = std::min(count, wordExtent(pieces, index));
        result.push_back({coreOf(pieces, index, end), timestamps[index]});
        index = end;
    }
    return result;
}

// Empty when no piece starts a word.
std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (startsWordPiece(pieces, index)) {
            return {pieces.begin() + static_cast<std::ptrdiff_t>(index),
                    pieces.begin() + static_cast<std::ptrdiff_t>(wordExtent(pieces, index))};
        }
    }
    return {};
}

// Returns zero drops when inputs disagree: trailingWordStart must be in 1..size-1, the timestamp
// and piece lists must match their token lists in size, and the current window must hold tokens.
AsrManager::SeamReconciliation AsrManager::reconcileFinalWindowSeam(
    const std::vector<std::int64_t>& previousTokens, const std::vector<std::int64_t>& previousTimestamps,
    std::int64_t trailingWordStart, const std::vector<std::int64_t>& currentTokens,
    const std::vector<std::int64_t>& currentTimestamps, const std::vector<std::string>& currentPieces,
    const std::vector<std::string>& previousPieces, const std::vector<std::string>& suppressedPieces,
    const std::vector<std::int64_t>& suppressedTimestamps, std::int64_t jitterFrames, std::int64_t frameTolerance) {
    const std::size_t n = currentTokens.size();
    if (trailingWordStart <= 0 || trailingWordStart >= static_cast<std::int64_t>(previousTokens.size()) ||
        previousTimestamps.size() != previousTokens.size() || currentTimestamps.size() != n ||
        currentPieces.size() != n || n == 0 || previousPieces.size() != previousTokens.size()) {
        return {};
    }
    const auto w = static_cast<std::size_t>(trailingWordStart);
    const auto& cp = currentPieces;
    const auto& cf = currentTimestamps;
    const std::int64_t wordStartFrame = previousTimestamps[w];
    const std::int64_t lastPreviousFrame = previousTimestamps.back();
    // The largest current frame, whatever the order of the timestamps.
    const std::int64_t lastCurrentFrame = *std::max_element(cf.begin(), cf.end());

    // The current window's leading fragment of a word.
    std::size_t fragment = 0;
    // Pieces that continue a word cut at the window's start are all dropped later, e.g. "ing"
    // before "▁the" gives fragment 1.
    while (fragment < n) {
        if (continuesWord(cp[fragment])) {
            ++fragment;
        } else if (joinsNext(cp, fragment, n)) {
            fragment += 2;
        } else {
            break;
        }
    }

    // Words the previous window already had before its trailing word, repeated here.
    const std::vector<WordAt> earlier = words(previousPieces, previousTimestamps, w);
    // Stops at the first piece that does not start a word, or at a word that starts more than
    // jitterFrames after wordStartFrame, has an empty core or matches no earlier word within
    // frameTolerance; punctuation at or before wordStartFrame is stepped over.
    std::size_t repeated = fragment;
    while (repeated < n) {
        if (isSkippablePunctuation(cp, repeated) && cf[repeated] <= wordStartFrame) {
            ++repeated;
            continue;
        }
        if (!startsWordPiece(cp, repeated)) break;
        const std::size_t end = wordExtent(cp, repeated);
        const std::string core = coreOf(cp, repeated, end);
        const bool seenEarlier = std::any_of(earlier.begin(), earlier.end(), [&](const WordAt& word) {
            return word.core == core && within(word.frame, cf[repeated], frameTolerance);
        });
        if (cf[repeated] > wordStartFrame + jitterFrames || core.empty() || !seenEarlier) break;
        repeated = end;
    }

    // The previous window's trailing word, with any punctuation after it trimmed by wordCore.
    const std::string previousCore = coreOf(previousPieces, w, previousPieces.size());
    const std::string currentCore =
        wordCore(firstWordPieces(std::vector<std::string>(cp.begin() + static_cast<std::ptrdiff_t>(repeated), cp.end())));
    // E.g. lastPreviousFrame 200 and jitterFrames 2: a current window reaching frame 203 extends
    // beyond it.
    const bool extendsBeyond = lastCurrentFrame > lastPreviousFrame + jitterFrames;
    std::optional<std::size_t> wordStart;
    for (std::size_t index = repeated; index < n && !wordStart; ++index) {
        if (startsWordPiece(cp, index)) wordStart = index;
    }

    // The previous trailing word gives way when the current window reaches further, its first word
    // starts no later than the previous end plus jitter, both cores are non-empty and differ, and
    // either the current one lengthens it ("hel" to "hello"), there is no leading fragment, or the
    // current window starts before that word.
    const bool dropPrevious = extendsBeyond && wordStart && cf[*wordStart] <= lastPreviousFrame + jitterFrames &&
                              !previousCore.empty() && !currentCore.empty() && previousCore != currentCore &&
                              (startsWith(currentCore, previousCore) || fragment == 0 || cf[0] < wordStartFrame);
    const std::size_t retained = dropPrevious ? w : previousTokens.size();
    // Leftover current tokens later than this frame plus jitter are never dropped.
    const std::int64_t lastRetainedFrame = retained > 0 ? previousTimestamps[retained - 1] : -1;

    // The leading fragment and repeated earlier words are always dropped, since repeated never
    // falls below fragment.
    std::size_t dropped = repeated;
    // When both windows give the same word at about the same frame, the current copy is dropped
    // unless the suppressed pieces show that word there; suppressed lists of unequal size count as
    // not showing it.
    if (!dropPrevious && wordStart && previousCore == currentCore &&
        within(cf[*wordStart], wordStartFrame, frameTolerance)) {
        const bool suppressedShowsIt =
            suppressedPieces.size() == suppressedTimestamps.size() &&
            std::ranges::any_of(words(suppressedPieces, suppressedTimestamps, suppressedPieces.size()),
                                [&](const WordAt& word) {
                                    return word.core == previousCore &&
                                           within(word.frame, wordStartFrame, frameTolerance);
                                });
        if (!suppressedShowsIt) {
            dropped = wordExtent(cp, *wordStart);
            // When the previous window ends in punctuation, the loose punctuation that follows the
            // dropped word is dropped too, so it does not appear twice.
            if (isPunctuationPiece(previousPieces.back())) {
                while (dropped < n && isSkippablePunctuation(cp, dropped)) ++dropped;
            }
        }
    }

    // Leftover tokens that repeat retained previous tokens at about the same frames.
    while (dropped < n) {
        if (isSkippablePunctuation(cp, dropped) && cf[dropped] <= wordStartFrame) {
            ++dropped;
            continue;
        }
        // A leftover scan stops at the first piece later than the last retained previous frame
        // plus jitter.
        if (cf[dropped] > lastRetainedFrame + jitterFrames) break;
        // A word is tested as one unit; a piece that does not start a word is tested alone.
        const std::size_t end = startsWordPiece(cp, dropped) ? wordExtent(cp, dropped) : dropped + 1;
        // A unit is dropped only if each of its tokens equals some retained previous token within
        // frameTolerance frames.
        bool allRepeated = true;
        for (std::size_t index = dropped; index < end && allRepeated; ++index) {
            allRepeated = false;
            for (std::size_t r = 0; r < retained && !allRepeated; ++r) {
                allRepeated = previousTokens[r] == currentTokens[index] &&
                              within(previousTimestamps[r], cf[index], frameTolerance);
            }
        }
        if (!allRepeated) break;
        dropped = end;
    }
    // droppedPrevious is the whole trailing word, from w to the end; droppedCurrent is a count of
    // leading current tokens.
    return {dropPrevious ? static_cast<std::int64_t>(previousTokens.size() - w) : 0,
            static_cast<std::int64_t>(dropped)};
}

}  // namespace tessaro
