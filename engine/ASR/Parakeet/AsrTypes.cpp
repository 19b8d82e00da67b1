/*
 * Defines the recogniser's settings, results, errors and timing records, turns token timings into
 * word timings, and codes these types to and from JSON with nlohmann::json. The
 * anonymous-namespace helpers carry the JSON rules. Writing goes through number, so non-finite
 * values become null. Reading goes through the required and optional readers, which throw nlohmann
 * exceptions on missing, wrong-typed or out-of-range keys. buildWordTimings keeps one pending
 * word, grows it with continuation tokens and flushes it when a word-start token or the end of the
 * list arrives.
 */
#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include "engine/Shared/ASRConstants.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace tessaro {
namespace {

using nlohmann::json;
using platform::text::UnicodeText;

// snprintf writes at most 63 characters plus the terminator, so a longer result is cut short
// rather than overrunning the buffer.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Rethrows the stored exception only to read its what(). A null pointer, or a thrown value not
// derived from std::exception, yields "unknown error".
std::string describe(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// JSON has no infinities or NaN: those become null, which reads back as NaN.
template <typename Floating>
json number(Floating value) {
    return std::isfinite(value) ? json(value) : json(nullptr);
}

// These are thrown as nlohmann's own exception types, so callers that catch
// nlohmann::json::exception see them alongside the library's own failures.
[[noreturn]] void wrongType(const json& value, const char* key, const char* expected) {
    throw json::type_error::create(302, std::string("\"") + key + "\" must be " + expected, &value);
}

[[noreturn]] void tooLarge(const json& value, const char* key) {
    throw json::out_of_range::create(406, std::string("\"") + key + "\" does not fit its field", &value);
}

// A number beyond the field's range is refused rather than converted.
template <typename Floating>
Floating floatingValue(const json& value, const char* key) {
    // For a float field, 1e39 is larger than the largest float (about 3.4e38), so it throws
    // instead of becoming infinity. The check uses the magnitude, so a large negative value is
    // refused the same way.
    if (!value.is_number()) wrongType(value, key, "a number");
    const auto number = value.get<double>();
    if (std::abs(number) > static_cast<double>(std::numeric_limits<Floating>::max())) tooLarge(value, key);
    return static_cast<Floating>(number);
}

template <typename Floating>
Floating requiredFloating(const json& object, const char* key) {
    const auto& value = object.at(key);
    // object.at throws for a missing key. Null is accepted and gives NaN, the inverse of number
    // writing a non-finite value as null.
    if (value.is_null()) return std::numeric_limits<Floating>::quiet_NaN();
    return floatingValue<Floating>(value, key);
}

std::optional<float> optionalFloat(const json& object, const char* key) {
    const auto found = object.find(key);
    // A missing key and null both give nullopt, so a gpuUtilization written from a non-finite
    // value comes back absent rather than NaN.
    if (found == object.end() || found->is_null()) return std::nullopt;
    return floatingValue<float>(*found, key);
}

std::int64_t requiredInteger(const json& object, const char* key) {
    const auto& value = object.at(key);
    // A JSON number written with a fraction part, such as 2.0, is not an integer here and is
    // rejected rather than truncated.
    if (!value.is_number_integer()) wrongType(value, key, "an integer");
    // An unsigned value above the int64 maximum, such as 2^63, is refused here instead of wrapping
    // to a negative number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
        tooLarge(value, key);
    }
    return value.get<std::int64_t>();
}

// get<std::string> throws nlohmann's type_error when the value is not a string.
std::string requiredString(const json& object, const char* key) { return object.at(key).get<std::string>(); }

template <typename T>
std::optional<T> optionalValue(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->template get<T>();
}

bool isWordStart(std::string_view token) {
    // The test compares whole grapheme clusters, so the multi-byte boundary marker is matched as
    // one unit rather than by its first byte.
    const auto first = UnicodeText::firstGraphemeCluster(token);
    return first == ASRConstants::sentencePieceWordBoundary || first == " ";
}

struct PendingWord {
    std::string text;
    double startTime = 0;
    double endTime = 0;

    void flushInto(std::vector<WordTiming>& words) const {
        // Horizontal whitespace is trimmed and an empty result is dropped, so a word made only of
        // spaces never reaches the output.
        const auto word = UnicodeText::trimHorizontalWhitespace(text);
        if (!word.empty()) words.push_back({std::string(word), startTime, endTime});
    }
};

}  // namespace

ASRConfig::ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                     std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
                     std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
                     double seamGapRepairMinGapSeconds, bool seamTimingRealignment)
    : sampleRate_(sampleRate),
      tdtConfig_(std::move(tdtConfig)),
      encoderHiddenSize_(encoderHiddenSize),
      parallelChunkConcurrency_(std::max<std::int64_t>(1, parallelChunkConcurrency)),
      streamingEnabled_(streamingEnabled),
      streamingThreshold_(streamingThreshold),
      melChunkContextOverride_(melChunkContext),
      dualDecodeArbitration_(dualDecodeArbitration),
      seamGapRepair_(seamGapRepair),
      seamGapRepairMinGapSeconds_(std::max(seamGapRepairMinGapSeconds, 0.5)),
      seamTimingRealignment_(seamTimingRealignment) {}

const ASRConfig& ASRConfig::defaultConfig() {
    // With no mel-context override, melChunkContext() reports true. Dual-decode arbitration is
    // off, while seam gap repair and seam timing realignment are on.
    static const ASRConfig value(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, std::nullopt, false, true,
                                 1.5, true);
    return value;
}

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:";
    text += "\n- Preprocessor: " + formatted("%.3f", preprocessorTime) + "s";
    text += "\n- Encoder: " + formatted("%.3f", encoderTime) + "s";
    text += "\n- Decoder: " + formatted("%.3f", decoderTime) + "s";
    text += "\n- Total: " + formatted("%.3f", totalProcessingTime) + "s";
    text += "\n- RTFx: " + formatted("%.1f", rtfx) + "x real-time";
    text += "\n- Peak Memory: " + formatted("%.1f", peakMemoryMB) + " MB";
    // gpuUtilization is optional; without it the line reads N/A. The %% prints a literal percent
    // sign.
    text += "\n- GPU Utilization: " + (gpuUtilization ? formatted("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    // Everything else, including timings, confidence and metrics, is carried over unchanged;
    // passing nullopt clears a term list.
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    PendingWord current;
    for (const auto& token : tokens) {
        // Tokens are filtered before the word-start test, so a skipped token never ends or extends
        // a word.
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        const bool wordStart = isWordStart(token.token);
        // A continuation extends the pending word's text and end time but keeps its start. For
        // example, "▁he" (0.0–0.2), "llo" (0.2–0.4) and "▁world" (0.5–0.8) give "hello" at 0.0–0.4
        // and "world" at 0.5–0.8.
        if (!wordStart && !current.text.empty()) {
            current.text += token.token;
            current.endTime = token.endTime;
            continue;
        }
        // A word start, or a continuation with no pending text, flushes the current word and
        // begins a new one. A bare "▁" leaves the text empty, so a continuation after it starts a
        // fresh word at its own start time.
        current.flushInto(words);
        const auto first = UnicodeText::firstGraphemeCluster(token.token);
        // Only the leading marker's grapheme is stripped; a continuation that opens a word keeps
        // all its text.
        current = {wordStart ? token.token.substr(first.size()) : token.token, token.startTime, token.endTime};
    }
    // The last pending word has no later word start to flush it, so it is flushed here.
    current.flushInto(words);
    return words;
}

// description becomes what(); message, file and underlying stay empty for the kinds that do not
// set them.
ASRError::ASRError(Kind kind, const std::string& description, std::string message, std::filesystem::path file,
                   std::exception_ptr underlying)
    : std::runtime_error(description),
      kind_(kind),
      message_(std::move(message)),
      file_(std::move(file)),
      underlying_(std::move(underlying)) {}

ASRError ASRError::processingFailed(std::string message) {
    // what() carries the prefix, while message() keeps only the caller's text.
    return ASRError(Kind::processingFailed, "ASR processing failed: " + message, message);
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    return ASRError(Kind::unsupportedPlatform, message, message);
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    // The underlying error's text is built into the description at construction; the pointer
    // itself is kept for underlying().
    return ASRError(Kind::streamingConversionFailed, "Streaming audio conversion failed: " + describe(underlying), {},
                    {}, underlying);
}

ASRError ASRError::fileAccessFailed(std::filesystem::path file, std::exception_ptr underlying) {
    const auto description = "Failed to access audio file at " + file.string() + ": " + describe(underlying);
    return ASRError(Kind::fileAccessFailed, description, {}, std::move(file), underlying);
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
    return ASRError(Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message, message);
}

ASRError ASRError::notInitialized() {
    return ASRError(Kind::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() {
    return ASRError(Kind::modelLoadFailed, "Failed to load Parakeet CoreML models.");
}

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

void to_json(json& out, const TokenTiming& value) {
    out = json{{"token", value.token},
               {"tokenId", value.tokenId},
               {"startTime", number(value.startTime)},
               {"endTime", number(value.endTime)},
               {"confidence", number(value.confidence)}};
}

void from_json(const json& in, TokenTiming& value) {
    // The struct is built in full before it is assigned, so value is left as it was when a key
    // throws. Braced initialisation reads the keys in field order, so the first bad key in that
    // order is the one reported.
    value = TokenTiming{requiredString(in, "token"), requiredInteger(in, "tokenId"),
                        requiredFloating<double>(in, "startTime"), requiredFloating<double>(in, "endTime"),
                        requiredFloating<float>(in, "confidence")};
}

void to_json(json& out, const WordTiming& value) {
    out = json{{"word", value.word}, {"startTime", number(value.startTime)}, {"endTime", number(value.endTime)}};
}

void from_json(const json& in, WordTiming& value) {
    value = WordTiming{requiredString(in, "word"), requiredFloating<double>(in, "startTime"),
                       requiredFloating<double>(in, "endTime")};
}

void to_json(json& out, const ASRPerformanceMetrics& value) {
    out = json{{"preprocessorTime", number(value.preprocessorTime)},
               {"encoderTime", number(value.encoderTime)},
               {"decoderTime", number(value.decoderTime)},
               {"totalProcessingTime", number(value.totalProcessingTime)},
               {"rtfx", number(value.rtfx)},
               {"peakMemoryMB", number(value.peakMemoryMB)}};
    // Written only when present, matching optionalFloat on the reading side.
    if (value.gpuUtilization) out["gpuUtilization"] = number(*value.gpuUtilization);
}

void from_json(const json& in, ASRPerformanceMetrics& value) {
    value = ASRPerformanceMetrics{requiredFloating<double>(in, "preprocessorTime"),
                                  requiredFloating<double>(in, "encoderTime"),
                                  requiredFloating<double>(in, "decoderTime"),
                                  requiredFloating<double>(in, "totalProcessingTime"),
                                  requiredFloating<float>(in, "rtfx"),
                                  requiredFloating<float>(in, "peakMemoryMB"),
                                  optionalFloat(in, "gpuUtilization")};
}

void to_json(json& out, const ASRResult& value) {
    out = json{{"text", value.text},
               {"confidence", number(value.confidence)},
               {"duration", number(value.duration)},
               {"processingTime", number(value.processingTime)}};
    // Nested values are coded by the to_json overloads in this file, which are found by
    // argument-dependent lookup.
    if (value.tokenTimings) out["tokenTimings"] = *value.tokenTimings;
    if (value.performanceMetrics) out["performanceMetrics"] = *value.performanceMetrics;
    if (value.ctcDetectedTerms) out["ctcDetectedTerms"] = *value.ctcDetectedTerms;
    if (value.ctcAppliedTerms) out["ctcAppliedTerms"] = *value.ctcAppliedTerms;
}

void from_json(const json& in, ASRResult& value) {
    // Decoding into a local and moving it in at the end leaves value untouched when any key
    // throws.
    ASRResult decoded;
    decoded.text = requiredString(in, "text");
    decoded.confidence = requiredFloating<float>(in, "confidence");
    decoded.duration = requiredFloating<double>(in, "duration");
    decoded.processingTime = requiredFloating<double>(in, "processingTime");
    decoded.tokenTimings = optionalValue<std::vector<TokenTiming>>(in, "tokenTimings");
    decoded.performanceMetrics = optionalValue<ASRPerformanceMetrics>(in, "performanceMetrics");
    decoded.ctcDetectedTerms = optionalValue<std::vector<std::string>>(in, "ctcDetectedTerms");
    decoded.ctcAppliedTerms = optionalValue<std::vector<std::string>>(in, "ctcAppliedTerms");
    value = std::move(decoded);
}

}  // namespace tessaro
