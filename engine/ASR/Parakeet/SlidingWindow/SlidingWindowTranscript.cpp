/*
 * Holds the text state of sliding-window decoding. Static helpers shift a window's token frames to
 * stream-wide positions, join transcript pieces, and pick the word a window published last. The
 * members drop the overlapping tokens the next window decodes again, strip those tokens' text, add
 * the new tokens with their frames, and fold each window's text into the volatile or confirmed
 * transcript. startStream clears the tokens but keeps the text; reset clears both.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>

using platform::text::UnicodeText;

namespace tessaro {

namespace {

// Samples per encoder frame; divides a window's start sample into a frame offset.
constexpr std::int64_t frameSamples = 1280;

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Splits only on ASCII spaces. Runs of spaces produce empty pieces, which are skipped, so
        // "a  b" gives "a" and "b".
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) found.push_back(text.substr(start, end - start));
        // After the last word, start becomes size + 1 and the loop ends; empty text passes through
        // once and yields nothing.
        start = end + 1;
    }
    return found;
}

bool punctuationOrSpace(char32_t scalar) {
    return UnicodeText::isPunctuation(scalar) || UnicodeText::isHorizontalWhitespace(scalar);
}

std::string normalised(const std::string& word) {
    // Lowercased and trimmed of punctuation and whitespace at both ends, so "Hello," matches
    // "hello".
    return std::string(UnicodeText::trim(UnicodeText::lowercased(word), &punctuationOrSpace));
}

// Removes `candidate` when it is the whole text or ends it after a space.
bool removeFromEnd(std::string& text, const std::string& candidate) {
    if (text == candidate) {
        text.clear();
        return true;
    }
    const std::string suffix = " " + candidate;
    // The leading space is required, so removing "cat" never cuts the end off "concat".
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        text.erase(text.size() - suffix.size());
        return true;
    }
    return false;
}

}  // namespace

std::vector<std::int64_t> SlidingWindowTranscript::applyGlobalFrameOffset(std::vector<std::int64_t> timestamps,
                                                                          std::int64_t windowStartSample) {
    // Integer division floors: a window starting at sample 3000 shifts by 2 frames, and one
    // starting below 1280 does not shift.
    const std::int64_t offset = windowStartSample / frameSamples;
    if (offset != 0) {
        for (auto& frame : timestamps) frame += offset;
    }
    return timestamps;
}

std::string SlidingWindowTranscript::appendingVolatile(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

std::optional<std::string> SlidingWindowTranscript::renderedLastWord(const std::string& rawText,
                                                                     const std::string& renderedText,
                                                                     const std::vector<RescoringResult>& replacements) {
    const auto raw = words(rawText);
    if (raw.empty()) return std::nullopt;
    const std::string rawLast = normalised(raw.back());
    // Searched from the newest replacement. The first applied one matching the last raw word
    // decides: a non-empty replacement is returned, while an empty or absent one falls back to the
    // rendered text.
    for (auto replacement = replacements.rbegin(); replacement != replacements.rend(); ++replacement) {
        if (!replacement->shouldReplace || normalised(replacement->originalWord) != rawLast) continue;
        if (replacement->replacementWord && !replacement->replacementWord->empty()) return replacement->replacementWord;
        break;
    }
    const auto rendered = words(renderedText);
    return rendered.empty() ? std::nullopt : std::optional(rendered.back());
}

std::vector<std::int64_t> SlidingWindowTranscript::dropPreviousTokens(std::int64_t count) {
    const auto held = static_cast<std::int64_t>(accumulatedTokens_.size());
    // A count equal to every held token drops nothing, so at least one earlier token always
    // remains.
    if (count <= 0 || count >= held) return {};
    std::vector<std::int64_t> dropped(accumulatedTokens_.end() - count, accumulatedTokens_.end());
    accumulatedTokens_.resize(static_cast<std::size_t>(held - count));
    const auto frames = static_cast<std::int64_t>(accumulatedTokenTimestamps_.size());
    // There may be fewer timestamps than tokens; the min keeps the new size from going below zero.
    accumulatedTokenTimestamps_.resize(static_cast<std::size_t>(frames - std::min(count, frames)));
    return dropped;
}

void SlidingWindowTranscript::removeDroppedText(const std::string& droppedText) {
    if (droppedText.empty()) return;
    std::vector<std::string> candidates{droppedText};
    if (lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);
    for (const auto& candidate : candidates) {
        // Candidates are tried in order, volatile before confirmed for each, and at most one
        // removal happens.
        if (removeFromEnd(volatileTranscript_, candidate) || removeFromEnd(confirmedTranscript_, candidate)) return;
    }
}

void SlidingWindowTranscript::accumulate(const std::vector<std::int64_t>& tokens,
                                         const std::vector<std::int64_t>& frames) {
    accumulatedTokens_.insert(accumulatedTokens_.end(), tokens.begin(), tokens.end());
    const std::size_t kept = std::min(frames.size(), tokens.size());
    accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), frames.begin(),
                                       frames.begin() + static_cast<std::ptrdiff_t>(kept));
    // Missing frames are padded with -1 so there is one timestamp per token. Example: 3 tokens and
    // 2 frames give [f0, f1, -1].
    accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), tokens.size() - kept, -1);
}

void SlidingWindowTranscript::update(const std::string& windowText, bool confirmed) {
    if (!confirmed) {
        volatileTranscript_ = appendingVolatile(volatileTranscript_, windowText);
        return;
    }
    if (!volatileTranscript_.empty()) confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
    // The confirmed window's text replaces the volatile text rather than being added to it.
    volatileTranscript_ = windowText;
}

void SlidingWindowTranscript::startStream() {
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
}

void SlidingWindowTranscript::reset() {
    startStream();
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
}

}  // namespace tessaro
