#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro {

// Settings of the batch recogniser and the recognisers built on it.
class ASRConfig {
public:
    // Every field in order; the concurrency is kept at least 1 and the
    // minimum seam gap at least 0.5 s.
    ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
              std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
              std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
              double seamGapRepairMinGapSeconds, bool seamTimingRealignment);

    static const ASRConfig& defaultConfig();

    std::int64_t sampleRate() const { return sampleRate_; }
    const TdtConfig& tdtConfig() const { return tdtConfig_; }
    std::int64_t encoderHiddenSize() const { return encoderHiddenSize_; }
    std::int64_t parallelChunkConcurrency() const { return parallelChunkConcurrency_; }
    bool streamingEnabled() const { return streamingEnabled_; }
    std::int64_t streamingThreshold() const { return streamingThreshold_; }
    std::optional<bool> melChunkContextOverride() const { return melChunkContextOverride_; }
    // Each decoding window carries mel context unless overridden.
    bool melChunkContext() const { return melChunkContextOverride_.value_or(true); }
    bool dualDecodeArbitration() const { return dualDecodeArbitration_; }
    bool seamGapRepair() const { return seamGapRepair_; }
    double seamGapRepairMinGapSeconds() const { return seamGapRepairMinGapSeconds_; }
    bool seamTimingRealignment() const { return seamTimingRealignment_; }

    bool operator==(const ASRConfig&) const = default;

private:
    std::int64_t sampleRate_;
    TdtConfig tdtConfig_;
    std::int64_t encoderHiddenSize_;
    std::int64_t parallelChunkConcurrency_;
    bool streamingEnabled_;
    std::int64_t streamingThreshold_;
    std::optional<bool> melChunkContextOverride_;
    bool dualDecodeArbitration_;
    bool seamGapRepair_;
    double seamGapRepairMinGapSeconds_;
    bool seamTimingRealignment_;
};

struct TokenTiming {
    std::string token;  // as the vocabulary spells it, word-boundary marker included
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    bool operator==(const WordTiming&) const = default;
};

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    // Eight lines joined by line feeds, none at the end.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // Duration over processing time in 32-bit floating point; infinite (or NaN)
    // for a zero processing time.
    float rtfx() const;

    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult&) const = default;
};

// Words from SentencePiece token timings: a token starting with "▁" or a space
// opens a word; "<blank>", "<pad>" and empty tokens are skipped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

class ASRError : public std::runtime_error {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(std::string message);
    static ASRError unsupportedPlatform(std::string message);
    static ASRError streamingConversionFailed(std::exception_ptr underlying);
    static ASRError fileAccessFailed(std::filesystem::path file, std::exception_ptr underlying);
    static ASRError encoderInstantiationFailed(std::string message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const { return kind_; }
    // The message of processingFailed, unsupportedPlatform and encoderInstantiationFailed.
    const std::string& message() const { return message_; }
    // The file of fileAccessFailed.
    const std::filesystem::path& file() const { return file_; }
    // The error behind streamingConversionFailed and fileAccessFailed.
    std::exception_ptr underlying() const { return underlying_; }

private:
    ASRError(Kind kind, const std::string& description, std::string message = {}, std::filesystem::path file = {},
             std::exception_ptr underlying = nullptr);

    Kind kind_;
    std::string message_;
    std::filesystem::path file_;
    std::exception_ptr underlying_;
};

// JSON coding. Optional keys are written only when present and read as absent
// when missing or null; a missing or wrong-typed required key throws
// nlohmann::json::exception. Non-finite numbers are written as null, and null
// reads back as NaN in a required floating-point field.
void to_json(nlohmann::json& json, const TokenTiming& value);
void from_json(const nlohmann::json& json, TokenTiming& value);
void to_json(nlohmann::json& json, const WordTiming& value);
void from_json(const nlohmann::json& json, WordTiming& value);
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& value);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& value);
void to_json(nlohmann::json& json, const ASRResult& value);
void from_json(const nlohmann::json& json, ASRResult& value);

}  // namespace tessaro
