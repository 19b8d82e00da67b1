// Token timings, the utterance confidence and the removal of tokens that a
// window repeats from the end of the previous one.
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "engine/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "engine/Shared/ASRConstants.hpp"
#include "platform/foundation/Environment.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tessaro {

namespace {

// Seconds per encoder frame. Frame indices become times by multiplying by it, so frame 25 with
// delay 1 starts at (25 − 1) × 0.08 = 1.92 s.
constexpr double frameSeconds = 0.08;
// Frames subtracted from each token's frame when the environment gives no usable delay.
constexpr std::int64_t defaultEmissionDelay = 1;

// One decoded token before sorting. Its duration is in frames and is 0 when no durations were
// supplied.
struct TimedEntry {
    std::int64_t tokenId;
    std::int64_t timestamp;
    float confidence;
    std::int64_t duration;
};

// A token as compared across a window seam; the -1 frame makes the matcher ignore frames for that
// token.
struct TimedToken {
    std::int64_t id;
    std::int64_t timestamp;  // -1: no frame attached
};

// An optional sign and decimal digits within 64 bits, nothing else.
std::optional<std::int64_t> parseDelay(std::string_view text) {
    // The sign is stripped from a copy only to check that everything after it is a digit, so "",
    // "+", "-", "3x" and " 3" are rejected while the original text keeps any '-' for from_chars.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
    // from_chars accepts a leading '-' but not a '+', so the '+' is dropped before parsing. text
    // is non-empty here because digits was.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value beyond the 64-bit range makes from_chars report an error, which also gives nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "TDT_EMISSION_DELAY_FRAMES", read on every call; 1 when it is unusable,
// including a value that would move a frame out of the 64-bit range.
std::int64_t emissionDelay(const std::vector<TimedEntry>& entries) {
    const auto text = platform::foundation::Environment::get("TDT_EMISSION_DELAY_FRAMES");
    const std::optional<std::int64_t> delay = text ? parseDelay(*text) : std::nullopt;
    if (!delay) return defaultEmissionDelay;
    // Each token's frame minus the delay is checked for overflow, and a single overflowing entry
    // sends every token back to the default delay. An empty list accepts any parsed delay.
    for (const TimedEntry& entry : entries) {
        std::int64_t shifted = 0;
        if (__builtin_sub_overflow(entry.timestamp, *delay, &shifted)) return defaultEmissionDelay;
    }
    return *delay;
}

double startSeconds(std::int64_t frame, std::int64_t delay) {
    // Frames earlier than the delay clamp to 0 s, so with delay 1, frames 0 and 1 both start at
    // 0.0.
    return static_cast<double>(std::max<std::int64_t>(0, frame - delay)) * frameSeconds;
}

std::string spaced(std::string text) {
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    // Each replacement leaves a single space, so resuming one character past it cannot match
    // inside the inserted text.
    for (auto found = text.find(mark); found != std::string::npos; found = text.find(mark, found + 1)) {
        text.replace(found, mark.size(), " ");
    }
    return text;
}

std::vector<TimedToken> timed(const std::vector<std::int64_t>& tokens,
                              const std::optional<std::vector<std::int64_t>>& timestamps) {
    // Frames attach only when there is exactly one per token. Otherwise every token gets -1, which
    // the matcher treats as matching any frame.
    const bool aligned = timestamps && timestamps->size() == tokens.size();
    std::vector<TimedToken> result;
    result.reserve(tokens.size());
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        result.push_back({tokens[index], aligned ? (*timestamps)[index] : -1});
    }
    return result;
}

}  // namespace

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) {
    const std::size_t count = tokenIds.size();
    // All three lists must pair up. A mismatch gives no timings at all rather than misaligned
    // ones.
    if (count == 0 || timestamps.size() != count || confidences.size() != count) return {};
    // Durations that do not pair up with the tokens count as absent, so no token is dropped.
    const bool hasDurations = tokenDurations.size() == count;
    std::vector<TimedEntry> entries;
    entries.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        entries.push_back({tokenIds[index], timestamps[index], confidences[index],
                           hasDurations ? tokenDurations[index] : 0});
    }
    // A stable sort keeps the decoder's order for tokens on the same frame.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimedEntry& a, const TimedEntry& b) { return a.timestamp < b.timestamp; });
    // The delay is read once per call, so every token in one result uses the same shift.
    const std::int64_t delay = emissionDelay(entries);
    const std::shared_ptr<const Vocabulary> vocabulary = installed().vocabulary;

    std::vector<TokenTiming> timings;
    timings.reserve(count);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const TimedEntry& entry = entries[index];
        const double start = startSeconds(entry.timestamp, delay);
        // End rule, with delay 1 and frames 10 and 14 and no durations: the first token runs from
        // 0.72 s to max(1.04, 0.80) = 1.04 s. A duration of 3 frames would instead end it at 0.72
        // + 0.24 = 0.96 s. The last token without a duration lasts one frame, and a duration of 0
        // counts as missing.
        double end = start + frameSeconds;
        if (hasDurations && entry.duration >= 1) {
            end = start + static_cast<double>(entry.duration) * frameSeconds;
        } else if (index + 1 < entries.size()) {
            end = std::max(startSeconds(entries[index + 1].timestamp, delay), start + frameSeconds);
        }
        // Keeps every end at least 1 ms after its start.
        end = std::max(end, start + 0.001);
        const auto piece = vocabulary->find(entry.tokenId);
        // Ids missing from the vocabulary still produce visible text, such as "token_42" for id
        // 42.
        std::string text = piece != vocabulary->end() ? piece->second : "token_" + std::to_string(entry.tokenId);
        timings.push_back({spaced(std::move(text)), entry.tokenId, start, end, entry.confidence});
    }
    return timings;
}

float AsrManager::calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) {
    // Empty text always scores 0.1, whatever the token confidences are.
    if (isEmpty) return 0.1f;
    // This check runs before the division, so tokenCount is never 0 in the mean below.
    if (tokenConfidences.empty() || static_cast<std::int64_t>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : tokenConfidences) sum += confidence;
    // For example, {0.9, 0.7} gives 0.8. The mean is then clamped to [0.1, 1.0], and a NaN mean
    // becomes 1.0.
    const float mean = sum / static_cast<float>(tokenCount);
    const float capped = std::isnan(mean) ? 1.0f : std::min(mean, 1.0f);
    return std::max(capped, 0.1f);
}

AsrManager::DuplicateRemoval AsrManager::removeDuplicateTokenSequence(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousTimestamps,
    const std::optional<std::vector<std::int64_t>>& currentTimestamps, std::int64_t frameTolerance,
    const std::optional<std::set<std::int64_t>>& punctuationTokens) const {
    // With nothing to compare, current comes back unchanged and nothing is counted as removed.
    if (previous.empty() || current.empty()) return {current, 0};
    std::vector<std::int64_t> remaining = current;
    std::optional<std::vector<std::int64_t>> remainingTimestamps = currentTimestamps;
    std::int64_t removed = 0;
    // A punctuation token that both ends the previous tokens and starts the current ones is
    // dropped first and counted in removed. The timestamps lose their first entry with it so the
    // two lists stay aligned.
    if (previous.back() == remaining.front() && punctuationTokens && punctuationTokens->contains(remaining.front())) {
        remaining.erase(remaining.begin());
        if (remainingTimestamps && !remainingTimestamps->empty()) remainingTimestamps->erase(remainingTimestamps->begin());
        removed = 1;
    }
    const std::vector<TimedToken> earlier = timed(previous, previousTimestamps);
    const std::vector<TimedToken> later = timed(remaining, remainingTimestamps);
    // Tokens match when their ids are equal and, if both frames are known, the frames are at most
    // frameTolerance apart. With a tolerance of 10, frames 100 and 108 match but 100 and 111 do
    // not.
    const auto matches = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        if (a.timestamp < 0 || b.timestamp < 0) return true;
        return std::llabs(a.timestamp - b.timestamp) <= frameTolerance;
    };
    // The count is clamped so a match length can never erase past the end.
    const auto dropFront = [&remaining](std::int64_t count) {
        remaining.erase(remaining.begin(), remaining.begin() + std::min<std::int64_t>(
                                                                   count, static_cast<std::int64_t>(remaining.size())));
    };

    // A suffix/prefix overlap is tried first. When one is found, only its length is dropped and
    // the bounded substring search is skipped.
    if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(earlier, later, maxOverlap, matches)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        removed += overlap->length;
        dropFront(overlap->length);
        return {remaining, removed};
    }
    // The length given to the fallback search is capped at 15, or at the size of previous when
    // that is smaller.
    const std::int64_t maxSearchLength = std::min<std::int64_t>(static_cast<std::int64_t>(previous.size()), 15);
    const std::int64_t boundarySearchFrames = config_.tdtConfig().boundarySearchFrames;
    if (const auto match =
            SequenceMatcher::findBoundedSubstringMatch(earlier, later, maxSearchLength, boundarySearchFrames, matches)) {
        logger_.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                      " at currStart=" + std::to_string(match->rightStartIndex) +
                      " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
        // Everything before the match goes with it, so a match of length 3 starting at index 2
        // drops 5 tokens. Only token ids are trimmed here; callers trim timestamps and confidences
        // by removedCount.
        removed += match->rightStartIndex + match->length;
        dropFront(match->rightStartIndex + match->length);
    }
    return {remaining, removed};
}

}  // namespace tessaro
