#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/BatchRecognizer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/FrameToken.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tessaro::chunktest {

// A batch recogniser whose windows decode what a script says, recording
// every run. Clones share the script and the record.
class TimelineRecognizer : public BatchRecognizer {
public:
    struct Call {
        int worker;
        std::int64_t globalFrameOffset;
        InferenceLengthPolicy policy;
        std::int64_t contextFrames;
        std::optional<std::int64_t> actualAudioFrames;
        std::optional<std::int64_t> originalLength;
        std::int64_t sampleCount;
        bool isLastChunk;
        std::optional<std::int64_t> emitAfter;
        std::optional<std::int64_t> initialTimeIndex;
        std::optional<Language> language;
        std::int64_t stateLayers;
    };

    // The tokens of one run (suppression by the emission threshold is applied afterwards).
    using Decode = std::function<std::vector<FrameToken>(const WindowInference&, InferenceLengthPolicy)>;

    struct Options {
        ASRConfig config = ASRConfig::defaultConfig();
        std::optional<AsrModelVersion> version = AsrModelVersion::v3;
        bool melChunkContext = false;
        bool clonable = true;
        Vocabulary vocabulary;
        Decode decode = [](const WindowInference&, InferenceLengthPolicy) { return std::vector<FrameToken>{}; };
        // Runs before each decode; may throw, wait or cancel.
        std::function<void(const WindowInference&)> beforeDecode;
        std::function<void(TdtHypothesis&)> editHypothesis;
    };

    explicit TimelineRecognizer(Options options);

    // The window's frames from its start frame to its effective length:
    // tokens of `timeline` (global frame -> id) found there.
    static Decode timeline(std::map<std::int64_t, std::int64_t> timeline, float confidence = 0.9f);
    static std::pair<std::int64_t, std::int64_t> decodedFrames(const WindowInference& window,
                                                               InferenceLengthPolicy policy);

    std::vector<Call> calls() const;
    int clonesMade() const;
    // Windows whose decode has ended (returned or thrown).
    int finishedRuns() const;
    // Blocks until `count` runs have ended.
    void waitForFinishedRuns(int count) const;

    ASRConfig config() const override;
    std::optional<AsrModelVersion> modelVersion() const override;
    Vocabulary vocabulary() const override;
    const AppLogger& logger() const override { return logger_; }
    bool melChunkContext() const override;
    InferenceResult runInference(const WindowInference& window, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState, std::stop_token stop) override;
    std::shared_ptr<BatchRecognizer> makeWorkerClone() override;
    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) override;
    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                const std::vector<std::int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<std::int64_t>& tokenDurations) override;
    float calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                              const std::vector<float>& tokenConfidences) override;

private:
    struct Shared {
        Options options;
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::vector<Call> calls;
        int clones = 0;
        int finished = 0;
    };

    TimelineRecognizer(std::shared_ptr<Shared> shared, int worker) : shared_(std::move(shared)), worker_(worker) {}

    std::shared_ptr<Shared> shared_;
    int worker_ = 0;
    AppLogger logger_{"ASR"};
};

// "▁w<id>" for the ids given, and the pieces given.
BatchRecognizer::Vocabulary wordVocabulary(std::int64_t count, std::map<std::int64_t, std::string> pieces = {});

}  // namespace tessaro::chunktest
