#pragma once

#include "app/Domain.hpp"
#include "app/SpeechModel.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quenly {

class ParakeetEngine;
struct ParakeetServiceState;

// What a transcription hands to the dictation coordinator.
struct ParakeetTranscript {
    std::string text;  // trimmed at both ends
    std::int64_t tokenCount = 0;
    TranscriptTokenCountSource tokenCountSource = TranscriptTokenCountSource::parakeet;

    bool operator==(const ParakeetTranscript&) const = default;
};

// The application's door into the speech engine: prepares one speech model at a time (finding,
// checking storage, downloading and loading it) and transcribes recordings with it. Its state
// lives on the main thread; engine calls and storage readings run on the worker pool.
class ParakeetService {
public:
    class ParakeetError : public std::runtime_error {
    public:
        enum class Kind { notReady, modelChangeInProgress };

        static ParakeetError notReady();
        static ParakeetError modelChangeInProgress();

        Kind kind() const { return kind_; }
        bool operator==(const ParakeetError& other) const { return kind_ == other.kind_; }

    private:
        ParakeetError(Kind kind, const char* description) : std::runtime_error(description), kind_(kind) {}

        Kind kind_;
    };

    // Free bytes for a folder; called on worker threads, may throw.
    using DiskSpaceReader = std::function<std::int64_t(const std::filesystem::path&)>;
    // Called on the reporting thread: the engine's download threads, or the main thread.
    using StageHandler = std::function<void(const ModelPreparationStage&)>;

    // Without a reader, readAvailableDiskSpace is used. The executor and the pool outlive the service.
    ParakeetService(std::shared_ptr<const ParakeetEngine> engine, platform::runtime::MainExecutor& executor,
                    platform::runtime::ThreadPool& pool, std::optional<std::filesystem::path> modelDirectory = std::nullopt,
                    DiskSpaceReader availableDiskSpace = {},
                    std::map<SpeechModel, std::filesystem::path> modelDirectories = {});
    // Stops an engine download in progress, as stop() does.
    ~ParakeetService();
    ParakeetService(const ParakeetService&) = delete;
    ParakeetService& operator=(const ParakeetService&) = delete;

    // Returns once the model is loaded. One preparation runs at a time: callers for the same
    // model share it (same result, same exception), callers for another model are refused with
    // modelChangeInProgress. Cancelling a caller never stops the preparation.
    platform::runtime::Task<> prepare(SpeechModel model, StageHandler onProgress = {});
    // Prepares the model if needed (without progress) and transcribes the file. Engine errors
    // pass unchanged.
    platform::runtime::Task<ParakeetTranscript> transcribe(std::filesystem::path fileURL, SpeechModel model);

    // Stops an engine download in progress and refuses later ones with a cancellation: at
    // quitting, where a download would hold the worker pool up for as long as its transfer hangs.
    void stop();

    // Free bytes of the file system holding the folder, measured at its nearest existing
    // ancestor. Throws std::system_error.
    static std::int64_t readAvailableDiskSpace(const std::filesystem::path& folder);

private:
    std::shared_ptr<ParakeetServiceState> state_;
};

}  // namespace quenly
