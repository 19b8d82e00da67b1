/*
 * Post-processes a merged token list around window seams. It collapses words decoded twice in
 * different case, and it re-decodes long token-free gaps that still hold speech.
 * collapseSeamWordDuplicates groups tokens into words through the vocabulary and drops case
 * duplicates near seams. repairSeamGaps makes up to three passes over the gaps between
 * neighbouring tokens, using GapRepair to decode one model window around each gap that qualifies,
 * keep only the tokens that fit inside it, and re-sort the list by time.
 * adaptiveSpeechRmsThreshold and speechLikeSeconds measure the audio in whole frames to decide
 * which gaps hold speech.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkSignal.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

using platform::text::UnicodeText;

namespace tessaro {

namespace {

constexpr double secondsPerFrame = 0.08;
constexpr std::int64_t frameSamples = ChunkSignal::frameSamples;
// Used when no frame has any energy, and as the upper bound of the adaptive threshold.
constexpr float defaultSpeechThreshold = 0.008f;
// Lower bound of the adaptive threshold.
constexpr float minimumSpeechThreshold = 0.0005f;
// A gap is decoded only when at least this many seconds of it lie above the threshold.
constexpr double minimumGapSpeechSeconds = 0.5;
// The number of gap decodes allowed across all passes together.
constexpr int maximumGapAttempts = 32;
constexpr int maximumRepairPasses = 3;
// A decoded token within this many frames of an equivalent neighbouring token is treated as a
// repeat and trimmed.
constexpr std::int64_t duplicateReachFrames = 6;

using Tokens = std::vector<FrameToken>;

bool startsWord(std::string_view piece) { return piece.starts_with("\u2581") || piece.starts_with(' '); }

// An unknown id gives an empty piece, which neither starts a word nor counts as punctuation.
std::string_view pieceOf(const ChunkProcessor::Vocabulary& vocabulary, std::int64_t id) {
    const auto found = vocabulary.find(id);
    return found == vocabulary.end() ? std::string_view{} : std::string_view(found->second);
}

// A word's tokens together with its text trimmed of punctuation and horizontal whitespace, its
// first token's timestamp, and whether its text ends a sentence.
struct Word {
    Tokens tokens;
    std::string core;
    std::int64_t startTimestamp = 0;
    bool endsSentence = false;
};

bool isTrimmed(char32_t scalar) {
    return UnicodeText::isPunctuation(scalar) || UnicodeText::isHorizontalWhitespace(scalar);
}

std::string trimmedCore(const std::string& text) { return std::string(UnicodeText::trim(text, &isTrimmed)); }

void finishWord(Word& word, const std::string& text) {
    word.core = trimmedCore(text);
    word.startTimestamp = word.tokens.front().timestamp;
    // Only the last byte is tested, so a final character of more than one byte never ends a
    // sentence.
    word.endsSentence = !text.empty() && std::string_view(".?!:").find(text.back()) != std::string_view::npos;
}

// A new word starts at each word-start piece, and tokens before the first one form a word of their
// own. The list must not be empty, because the final finishWord reads words.back().
std::vector<Word> groupWords(const Tokens& tokens, const ChunkProcessor::Vocabulary& vocabulary) {
    std::vector<Word> words;
    std::string text;
    for (const FrameToken& token : tokens) {
        const std::string_view piece = pieceOf(vocabulary, token.token);
        const bool opens = startsWord(piece);
        if (words.empty() || opens) {
            if (!words.empty()) finishWord(words.back(), text);
            words.emplace_back();
            text.clear();
        }
        words.back().tokens.push_back(token);
        // A word-start piece loses its mark (three bytes) or its space (one).
        text += opens ? piece.substr(piece.starts_with(' ') ? 1 : 3) : piece;
    }
    finishWord(words.back(), text);
    return words;
}

bool isLowercase(const std::string& core) { return UnicodeText::lowercased(core) == core; }

}  // namespace

std::vector<FrameToken> ChunkProcessor::collapseSeamWordDuplicates(
    const std::vector<FrameToken>& tokens, const Vocabulary& vocabulary,
    const std::optional<std::vector<std::int64_t>>& seamFrames) const {
    // With no vocabulary, or a single token, there is nothing to compare.
    if (vocabulary.empty() || tokens.size() <= 1) return tokens;
    // The overlap in whole frames, for example 1.6 s gives 20.
    const double maxFrames = std::round(overlapSeconds_ / secondsPerFrame);
    const auto nearSeam = [&](const Word& word) {
        // Without seam frames, every word counts as near a seam.
        if (!seamFrames) return true;
        return std::any_of(seamFrames->begin(), seamFrames->end(), [&](std::int64_t seam) {
            return static_cast<double>(std::abs(word.startTimestamp - seam)) <= maxFrames;
        });
    };
    const auto caseDuplicates = [&](const Word& anchor, const Word& word) {
        // The cores must differ yet lowercase alike, so Hello followed by hello qualifies. The
        // later word must start with a letter and within maxFrames of the anchor, and the anchor
        // must not end a sentence, which keeps a capitalised word that opens a new sentence.
        if (anchor.core.empty() || word.core.empty() || anchor.core == word.core) return false;
        if (UnicodeText::lowercased(anchor.core) != UnicodeText::lowercased(word.core)) return false;
        return UnicodeText::isAlphabetic(UnicodeText::scalars(word.core).front()) && !anchor.endsSentence &&
               static_cast<double>(word.startTimestamp - anchor.startTimestamp) <= maxFrames && nearSeam(anchor) &&
               nearSeam(word);
    };

    const std::vector<Word> words = groupWords(tokens, vocabulary);
    std::vector<bool> kept(words.size(), true);
    // The anchor is the last word kept, so a duplicate is compared against it rather than against
    // its predecessor. The lowercase form survives: The then the drops The, and the then The also
    // drops The, while two non-lowercase forms keep the first.
    std::size_t anchor = 0;
    for (std::size_t index = 1; index < words.size(); ++index) {
        if (!caseDuplicates(words[anchor], words[index])) {
            anchor = index;
        } else if (!isLowercase(words[index].core)) {
            kept[index] = false;
        } else if (!isLowercase(words[anchor].core)) {
            kept[anchor] = false;
            anchor = index;
        } else {
            kept[index] = false;
        }
    }
    // The kept words are rejoined in order, with all their tokens.
    Tokens result;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (kept[index]) result.insert(result.end(), words[index].tokens.begin(), words[index].tokens.end());
    }
    return result;
}

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    std::vector<float> block;
    for (std::int64_t start = 0; start + frameSamples <= totalSamples_; start += frameSamples) {
        ChunkSignal::read(*sampleSource_, start, frameSamples, block);
        const float meanSquare = ChunkSignal::meanSquare(block);
        if (meanSquare > 0) levels.push_back(std::sqrt(meanSquare));
    }
    if (levels.empty()) return defaultSpeechThreshold;
    std::sort(levels.begin(), levels.end());
    // With 8 levels this picks index 6.
    const float upper = levels[std::min(levels.size() - 1, levels.size() * 3 / 4)];
    return std::min(std::max(0.3f * upper, minimumSpeechThreshold), defaultSpeechThreshold);
}

// Counts the whole frames in [from, to) whose RMS exceeds the threshold, ignoring a trailing
// partial frame, and converts the count to seconds: 10 loud frames give 0.8 s.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    std::int64_t loudBlocks = 0;
    std::vector<float> block;
    for (std::int64_t start = from; start + frameSamples <= to; start += frameSamples) {
        ChunkSignal::read(*sampleSource_, start, frameSamples, block);
        if (ChunkSignal::rms(block) > threshold) ++loudBlocks;
    }
    return static_cast<double>(loudBlocks) * secondsPerFrame;
}

// One call of the seam-gap repair over a merged token list.
struct ChunkProcessor::GapRepair {
    const ChunkProcessor& processor;
    BatchRecognizer& recognizer;
    std::int64_t decoderLayers;
    std::int64_t maxModelSamples;
    float speechThreshold;
    // safeIds and vocabulary are references, so the repair must not outlive the caller's tables.
    const SpliceSafeIds& safeIds;
    const Vocabulary& vocabulary;
    std::optional<Language> language;
    std::stop_token stop;

    // Decodes [start, end) as one window with no context and no emit gate, padded to
    // maxModelSamples. An empty or misaligned hypothesis gives no tokens rather than throwing.
    Tokens decodeWindow(std::int64_t start, std::int64_t end) const {
        std::vector<float> samples;
        ChunkSignal::read(processor.sampleSource(), start, end - start, samples);
        const auto count = static_cast<std::int64_t>(samples.size());
        if (count < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        // It counts as the last chunk when a full window from start would reach the end.
        const BatchRecognizer::WindowInference window{
            .samples = samples,
            .originalLength = count,
            .actualAudioFrames = (count + frameSamples - 1) / frameSamples,
            .contextFrameAdjustment = 0,
            .isLastChunk = start + windowSamples() >= processor.totalSamples(),
            .globalFrameOffset = start / frameSamples,
            .language = language,
            .emitTokensAfterGlobalFrame = std::nullopt,
            .initialTimeIndexOverride = std::nullopt,
        };
        const BatchRecognizer::InferenceResult result = recognizer.executeMLInferenceWithTimings(window, state, stop);
        const TdtHypothesis& hypothesis = result.hypothesis;
        const std::size_t n = hypothesis.ySequence.size();
        if (n == 0 || result.encoderSequenceLength == 0 || hypothesis.timestamps.size() != n ||
            hypothesis.tokenConfidences.size() != n) {
            return {};
        }
        Tokens tokens;
        for (std::size_t index = 0; index < n; ++index) {
            const std::int64_t duration = hypothesis.tokenDurations.size() == n ? hypothesis.tokenDurations[index] : 0;
            tokens.push_back({hypothesis.ySequence[index], hypothesis.timestamps[index],
                              hypothesis.tokenConfidences[index], duration});
        }
        return tokens;
    }

    // maxModelSamples less 160 samples, rounded down to whole frames, and at least one frame.
    std::int64_t windowSamples() const {
        return std::max(frameSamples, (maxModelSamples - 160) / frameSamples * frameSamples);
    }

    bool isPunctuationToken(const FrameToken& token) const {
        return isPunctuationOrSymbolPiece(pieceOf(vocabulary, token.token));
    }

    // Same id, or pieces that are equal once lowercased; an unknown id is equivalent only to
    // itself.
    bool equivalent(const FrameToken& a, const FrameToken& b) const {
        if (a.token == b.token) return true;
        const auto first = vocabulary.find(a.token);
        const auto second = vocabulary.find(b.token);
        return first != vocabulary.end() && second != vocabulary.end() &&
               UnicodeText::lowercased(first->second) == UnicodeText::lowercased(second->second);
    }

    bool safe(const FrameToken& token) const { return safeIds && safeIds->contains(token.token); }

    // The decoded tokens that belong strictly inside the gap after current[i].
    Tokens select(Tokens decoded, const Tokens& current, std::size_t i, std::int64_t prevEnd,
                  std::int64_t nextStart) const {
        // Keeps only tokens strictly after prevEnd and before nextStart - 1.
        std::erase_if(decoded, [&](const FrameToken& token) {
            return !(prevEnd < token.timestamp && token.timestamp < nextStart - 1);
        });
        // before and after skip punctuation to reach the real neighbours, stopping at index 0 and
        // at the list's last token.
        std::size_t before = i;
        while (before >= 1 && isPunctuationToken(current[before])) --before;
        std::size_t after = i + 1;
        while (after + 1 < current.size() && isPunctuationToken(current[after])) ++after;

        auto first = decoded.begin();
        // With splice-safe ids the span begins at a word start, so a partial word is never
        // inserted.
        if (safeIds) first = std::find_if(first, decoded.end(), [&](const FrameToken& t) { return safe(t); });
        auto last = decoded.end();
        // Leading tokens that equal the left neighbour are already present. With that neighbour at
        // frame 40, a decoded copy at 44 is dropped and one at 47 is kept.
        while (first != last && equivalent(*first, current[before]) &&
               std::abs(first->timestamp - current[before].timestamp) <= duplicateReachFrames) {
            ++first;
        }
        // Trailing copies of the right neighbour are trimmed the same way.
        while (first != last && equivalent(*(last - 1), current[after]) &&
               std::abs((last - 1)->timestamp - current[after].timestamp) <= duplicateReachFrames) {
            --last;
        }
        // After trimming, the span must again open on a word start that is not punctuation.
        if (safeIds) {
            while (first != last && (!safe(*first) || isPunctuationToken(*first))) ++first;
        }
        return Tokens(first, last);
    }

    // Decodes the gap after current[i] when it is long and holds speech;
    // returns the tokens recovered and whether the gap was attempted.
    std::optional<Tokens> repairGap(const Tokens& current, std::size_t i, double minGapFrames,
                                    std::set<std::int64_t>& attempted) const {
        // The gap begins after current[i]'s duration, counted as at least one frame: a token at 50
        // lasting 3 frames ends at 53.
        const std::int64_t prevEnd = current[i].timestamp + std::max<std::int64_t>(1, current[i].duration);
        const std::int64_t nextStart = current[i + 1].timestamp;
        // attempted is keyed by the gap's start frame, so each gap is decoded at most once across
        // passes.
        if (static_cast<double>(nextStart - prevEnd) < minGapFrames || attempted.contains(prevEnd)) {
            return std::nullopt;
        }
        const std::int64_t a = prevEnd * frameSamples;
        // The end of the gap is clamped to the recording.
        const std::int64_t b = std::min(processor.totalSamples(), nextStart * frameSamples);
        if (a >= b || processor.speechLikeSeconds(a, b, speechThreshold) < minimumGapSpeechSeconds) {
            return std::nullopt;
        }
        // A gap is marked only after it passes the length and speech tests, so a gap that failed
        // them is checked again in later passes.
        attempted.insert(prevEnd);
        const std::int64_t window = windowSamples();
        // Two placements are tried, a window starting at the gap and then one centred on it. Each
        // is clamped into the recording and aligned down to a frame, and the first that yields
        // tokens wins.
        for (const std::int64_t candidate : {a, (a + b) / 2 - window / 2}) {
            const std::int64_t start =
                std::max<std::int64_t>(0, std::min(processor.totalSamples() - window, candidate)) / frameSamples *
                frameSamples;
            const std::int64_t end = std::min(processor.totalSamples(), start + window);
            if (start >= end) continue;
            Tokens found = select(decodeWindow(start, end), current, i, prevEnd, nextStart);
            if (!found.empty()) {
                logRecovery(found.size(), prevEnd, nextStart);
                return found;
            }
        }
        // An empty list still reports an attempt, which counts against maximumGapAttempts.
        return Tokens{};
    }

    // Prints the gap in seconds, so frames 100 and 150 print as 8.00s and 12.00s joined by a dash.
    void logRecovery(std::size_t count, std::int64_t prevEnd, std::int64_t nextStart) const {
        char span[96];
        std::snprintf(span, sizeof span, "%.2fs\u2013%.2fs", static_cast<double>(prevEnd) * secondsPerFrame,
                      static_cast<double>(nextStart) * secondsPerFrame);
        processor.logger().info("Seam-gap repair: recovered " + std::to_string(count) + " tokens in " + span + " gap");
    }
};

std::vector<FrameToken> ChunkProcessor::repairSeamGaps(std::vector<FrameToken> tokens, BatchRecognizer& recognizer,
                                                       std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                                       double minGapSeconds, float speechRmsThreshold,
                                                       const SpliceSafeIds& spliceSafeTokenIds,
                                                       const Vocabulary& vocabulary, std::optional<Language> language,
                                                       std::stop_token stop) const {
    const GapRepair repair{*this,      recognizer,         decoderLayers, maxModelSamples, speechRmsThreshold,
                           spliceSafeTokenIds, vocabulary, language,      std::move(stop)};
    // The minimum gap in whole frames, at least 2; for example 0.5 s gives trunc(6.25) = 6.
    const double minGapFrames = std::max(2.0, std::trunc(minGapSeconds / secondsPerFrame));
    std::set<std::int64_t> attempted;
    int attempts = 0;
    // Each pass gathers its gains without changing tokens, so indices stay valid during the scan,
    // and merges them afterwards.
    for (int pass = 0; pass < maximumRepairPasses; ++pass) {
        Tokens gains;
        for (std::size_t i = 0; i + 1 < tokens.size() && attempts < maximumGapAttempts; ++i) {
            const std::optional<Tokens> found = repair.repairGap(tokens, i, minGapFrames, attempted);
            if (!found) continue;
            gains.insert(gains.end(), found->begin(), found->end());
            ++attempts;
        }
        // A pass that recovers nothing ends the repair early.
        if (gains.empty()) return tokens;
        tokens.insert(tokens.end(), gains.begin(), gains.end());
        // The stable sort keeps recovered tokens after existing ones that share their timestamp,
        // since the recovered tokens were appended last.
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const FrameToken& a, const FrameToken& b) { return a.timestamp < b.timestamp; });
    }
    return tokens;
}

}  // namespace tessaro
