#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerResults.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// The text side of the sliding-window recogniser: the tokens of every window
// with stream-wide encoder frames, the confirmed and volatile transcripts, and
// the last word a window published. Its operations are the steps the
// recogniser takes with each decoded window, in that order.
class SlidingWindowTranscript {
public:
    // The frames shifted by the window's start in whole 1280-sample frames.
    static std::vector<std::int64_t> applyGlobalFrameOffset(std::vector<std::int64_t> timestamps,
                                                            std::int64_t windowStartSample);
    // The non-empty ones joined with one space.
    static std::string appendingVolatile(const std::string& first, const std::string& second);
    // The word a window's last raw word was published as: its applied
    // replacement, else the last word of the rendered text.
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                       const std::vector<RescoringResult>& replacements);

    // Removes and returns the last `count` tokens the new window decodes
    // again; nothing unless 0 < count < the tokens held.
    std::vector<std::int64_t> dropPreviousTokens(std::int64_t count);
    // Removes the dropped tokens' text, or else the last word published,
    // from the end of the volatile, else the confirmed transcript.
    void removeDroppedText(const std::string& droppedText);
    // One stream-wide frame per token, -1 where none was returned.
    void accumulate(const std::vector<std::int64_t>& tokens, const std::vector<std::int64_t>& frames);
    // A confirmed window promotes the volatile text and becomes the new
    // volatile text; another is added to it.
    void update(const std::string& windowText, bool confirmed);
    void setLastRenderedWord(std::optional<std::string> word) { lastWindowRenderedLastWord_ = std::move(word); }

    // A new stream: no tokens and no last word; the transcripts stay.
    void startStream();
    void reset();

    const std::vector<std::int64_t>& accumulatedTokens() const { return accumulatedTokens_; }
    const std::vector<std::int64_t>& accumulatedTokenTimestamps() const { return accumulatedTokenTimestamps_; }
    const std::optional<std::string>& lastWindowRenderedLastWord() const { return lastWindowRenderedLastWord_; }
    const std::string& volatileTranscript() const { return volatileTranscript_; }
    const std::string& confirmedTranscript() const { return confirmedTranscript_; }
    // The confirmed and volatile text joined.
    std::string text() const { return appendingVolatile(confirmedTranscript_, volatileTranscript_); }

private:
    std::vector<std::int64_t> accumulatedTokens_;
    std::vector<std::int64_t> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
};

}  // namespace tessaro
