#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowSchedule.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "platform/runtime/Channel.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tessaro {

struct CtcModels;
struct CustomVocabularyContext;
class VocabularyBoostingSession;

// Near-real-time recognition over the batch recogniser: audio pushed from any
// thread is buffered, and each window of left context, a new chunk and right
// context is decoded with the tokens of earlier windows passed along so that
// the batch recogniser drops what it decodes again. Window results become
// confirmed and volatile text and updates on a stream; when the input ends the
// rest is decoded without right context.
//
// A worker thread consumes the input. Operations take the recogniser's lock,
// which the worker releases while the batch recogniser or a vocabulary
// rescoring runs, so reads, reset and cancel answer during a window; the
// window's result then meets the state as it is. Loads hold no lock and are
// cancelled by cleanup.
class SlidingWindowAsrManager {
public:
    using Update = SlidingWindowTranscriptionUpdate;

    // The updates published after it was made, until cancel, cleanup or a
    // newer stream. Destroying it ends it.
    class UpdateStream {
    public:
        UpdateStream(UpdateStream&&) noexcept = default;
        UpdateStream& operator=(UpdateStream&&) = delete;
        ~UpdateStream();
        // Waits for the next update; none once the stream has ended.
        std::optional<Update> next(std::stop_token stop = {});

    private:
        friend class SlidingWindowAsrManager;
        struct Slot;
        UpdateStream(std::shared_ptr<Slot> slot, std::shared_ptr<platform::runtime::Channel<Update>> channel);

        std::shared_ptr<Slot> slot_;
        std::shared_ptr<platform::runtime::Channel<Update>> channel_;
    };

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultPreset(),
                                     SlidingWindowBatchRecognizerFactory factory = makeAsrManagerBatchRecognizer);
    // Cancels and waits for the worker.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    const SlidingWindowAsrConfig& config() const { return config_; }
    std::string volatileTranscript();
    std::string confirmedTranscript();
    AudioSource source();
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting();
    void setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

    // A session that cannot be made throws and keeps the earlier one.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);
    // Fetches and loads the v3 set (int8 encoder) into `to` (default: its cache folder).
    void loadModels(const std::optional<std::filesystem::path>& to, const ProgressHandler& progressHandler = nullptr);
    // A new batch recogniser, stored at once, loads the set; a failed load
    // leaves it stored and unloaded. A cleanup meanwhile throws CancellationError.
    void loadModels(const AsrModels& models);

    // Validates the configuration and starts the worker. ASRError.notInitialized
    // before a load; streamAlreadyExists while a worker runs.
    void startStreaming(AudioSource source = AudioSource::microphone);
    // Never waits; buffers pushed after finish or cancel are dropped.
    void streamAudio(std::shared_ptr<const platform::audio::PcmBuffer> buffer);
    // A new stream; it replaces the one updates went to.
    UpdateStream transcriptionUpdates();
    // Ends the input, waits for every window and returns the final text.
    std::string finish();
    // Back to the start of a transcript; a decoder state that cannot be
    // made is thrown after the rest is cleared.
    void reset();
    // Ends the input, stops the worker and ends the update stream; does not wait.
    void cancel();
    // Cancels and releases the batch recogniser.
    void cleanup();

private:
    using Window = SlidingWindowSchedule::Window;
    using Lock = std::unique_lock<std::mutex>;

    void installBatchRecognizer(std::shared_ptr<SlidingWindowBatchRecognizer> batch);
    void recognitionLoop(std::stop_token stop);
    void convertAndSchedule(Lock& lock, const platform::audio::PcmBuffer& buffer, std::stop_token stop);
    template <class Next>
    void decodeWindows(Lock& lock, Next next, std::stop_token stop);
    void processWindow(Lock& lock, const Window& window, std::vector<float> samples, std::stop_token stop);
    void applyWindowResult(Lock& lock, SlidingWindowBatchRecognizer& batch,
                           const SlidingWindowBatchRecognizer::ChunkTranscription& result,
                           const std::vector<float>& samples, std::int64_t windowStart,
                           std::chrono::steady_clock::time_point started);
    void attemptErrorRecovery(const SlidingWindowAsrError& error);
    void resetDecoderForRecovery();
    std::stop_token loadToken();

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const SlidingWindowBatchRecognizerFactory factory_;
    const std::shared_ptr<platform::runtime::Channel<std::shared_ptr<const platform::audio::PcmBuffer>>> input_;
    const std::shared_ptr<UpdateStream::Slot> updates_;

    std::mutex mutex_;
    std::stop_source loadStop_;
    std::jthread worker_;
    bool workerRunning_ = false;
    std::exception_ptr workerError_;
    std::shared_ptr<SlidingWindowBatchRecognizer> batch_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::optional<SlidingWindowSchedule> schedule_;  // made by the first startStreaming, once the configuration is valid
    SlidingWindowTranscript transcript_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
};

}  // namespace tessaro
