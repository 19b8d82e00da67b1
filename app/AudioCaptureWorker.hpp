#pragma once

#include "app/HALMicrophoneInput.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::audio {
class RecordingFile;
}

namespace quenly {

// Records one dictation session into a temporary CAF file. Device and file
// set-up and teardown run on the worker's own serial queue; the input's
// thread only writes buffers and measures levels. Made for one session and
// never reused. Asynchronous operations resume on the executor of the task
// that awaits them.
class AudioCaptureWorker : public std::enable_shared_from_this<AudioCaptureWorker> {
public:
    class CaptureError : public std::runtime_error {
    public:
        enum class Code { alreadyRecording, noInputDevice, notRecording, formatChanged, abandoned };

        explicit CaptureError(Code code);
        Code code() const { return code_; }
        static std::string_view description(Code code);
        bool operator==(const CaptureError& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    using MakeInput = std::function<std::unique_ptr<MicrophoneInput>()>;
    using LevelCallback = std::function<void(float)>;
    using Session = platform::foundation::Uuid;

    // The pause before the one retry after a format change, in seconds.
    static constexpr double formatSettleDelay = 0.3;

    // `ioQueue` runs every device and file operation, one at a time.
    static std::shared_ptr<AudioCaptureWorker> create(MakeInput makeInput,
                                                      std::shared_ptr<platform::runtime::MainExecutor> ioQueue);
    ~AudioCaptureWorker();
    AudioCaptureWorker(const AudioCaptureWorker&) = delete;
    AudioCaptureWorker& operator=(const AudioCaptureWorker&) = delete;

    // Set before start; called on the input's thread with each buffer's level in 0...1.
    void setOnLevel(LevelCallback onLevel) { onLevel_ = std::move(onLevel); }

    // Opens the device and a new recording file and starts capturing; the file's path.
    platform::runtime::Task<std::filesystem::path> start(Session session, std::uint32_t inputDeviceID,
                                                         std::optional<std::string> inputDeviceUID);
    // Closes the device and the file; the file, unless the session is not the
    // one recording or was abandoned. Never fails.
    platform::runtime::Task<std::optional<std::filesystem::path>> stop(Session session);
    platform::runtime::Task<> pause(Session session);
    platform::runtime::Task<> resume(Session session);
    // Returns at once: from now on no buffer is written; the teardown and the
    // file's deletion are queued, then `completion` runs on the queue.
    void abandon(Session session, std::function<void()> completion = {});

    // Read under the capture lock.
    bool isAbandoned(Session session) const;
    bool hasReceivedAudio() const;

    // The sentence to show for a failed start.
    static std::string userFacingStartError(std::exception_ptr error);

private:
    AudioCaptureWorker(MakeInput makeInput, std::shared_ptr<platform::runtime::MainExecutor> ioQueue);

    // Runs work(worker, completion) on the queue and resumes with its outcome.
    template <class T, class Work>
    static platform::runtime::Task<T> onQueue(std::shared_ptr<AudioCaptureWorker> self, Work work);

    void attemptStart(Session session, std::uint32_t inputDeviceID, const std::optional<std::string>& inputDeviceUID,
                      int retriesLeft, const platform::runtime::Completion<std::filesystem::path>& completion);
    std::filesystem::path startOnQueue(Session session, std::uint32_t inputDeviceID,
                                       const std::optional<std::string>& inputDeviceUID);
    std::optional<std::filesystem::path> tearDownOnQueue(bool deletingFile);
    void pauseOnQueue(Session session);
    void resumeOnQueue(Session session);
    void throwIfAbandoned(Session session) const;
    // On the input's thread, for every rendered buffer.
    void capture(const platform::audio::PcmBuffer& buffer);
    static bool isOutOfSpace(std::exception_ptr error);

    LevelCallback onLevel_;
    std::shared_ptr<platform::runtime::MainExecutor> ioQueue_;
    std::unique_ptr<MicrophoneInput> input_;
    MakeInput makeInput_;
    std::optional<Session> activeSession_;  // on ioQueue only

    mutable std::mutex captureLock_;  // guards the fields below, shared with the input's thread
    std::unique_ptr<platform::audio::RecordingFile> audioFile_;
    std::optional<std::filesystem::path> currentURL_;
    bool pausedFlag_ = false;
    bool receivedAudio_ = false;
    std::set<Session> abandonedSessions_;
    std::uint64_t failedWrites_ = 0;
};

}  // namespace quenly
