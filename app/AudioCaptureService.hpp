#pragma once

#include "app/AudioCaptureWorker.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quenly {

// The application's one way to record the microphone. Every dictation is a
// session with a UUID of the caller's choosing, recorded by a worker of its
// own. Operations may complete late (the caller bounds them with
// AudioDeadline) and stay correct when they do: after the session was
// abandoned, replaced or never. Refuses new recordings while three earlier
// workers are stuck. Thread-safe; the level handler runs on the input's thread.
class AudioCaptureService : public std::enable_shared_from_this<AudioCaptureService> {
public:
    using Session = platform::foundation::Uuid;
    using MakeInput = AudioCaptureWorker::MakeInput;
    // The serial queue of a new worker.
    using MakeQueue = std::function<std::shared_ptr<platform::runtime::MainExecutor>()>;
    using LevelHandler = std::function<void(float)>;

    // By default: a HALMicrophoneInput per start, and a queue with its own thread per worker.
    static std::shared_ptr<AudioCaptureService> create(MakeInput makeInput, MakeQueue makeQueue);
    static std::shared_ptr<AudioCaptureService> create();
    AudioCaptureService(const AudioCaptureService&) = delete;
    AudioCaptureService& operator=(const AudioCaptureService&) = delete;

    // Levels of the active session go here, on the input's thread, in 0...1.
    void setLevelHandler(LevelHandler handler);

    // Records the session from the device into a new temporary file; its path.
    platform::runtime::Task<std::filesystem::path> start(Session session, std::uint32_t inputDeviceID,
                                                         std::optional<std::string> inputDeviceUID);
    platform::runtime::Task<> pause(Session session);
    platform::runtime::Task<> resume(Session session);
    // Ends the session and hands out its file, kept as the session's finished
    // file until claimed or abandoned; none for an unknown or abandoned session.
    platform::runtime::Task<std::optional<std::filesystem::path>> stop(Session session);
    // The caller takes the finished file over (and deletes it when done);
    // the service forgets the session, so a later abandon leaves the file alone.
    void claimFinishedFile(Session session);
    // Discards the session at any stage, deleting its file; never waits.
    void abandon(Session session);
    // Whether the active session has captured a buffer with frames.
    bool hasReceivedAudio() const;

    std::optional<Session> activeSession() const;
    std::size_t workerCount() const;
    std::optional<std::filesystem::path> finishedFile(Session session) const;

private:
    AudioCaptureService(MakeInput makeInput, MakeQueue makeQueue);

    struct Active {
        Session id;
        std::shared_ptr<AudioCaptureWorker> worker;
    };

    static platform::runtime::Task<std::filesystem::path> startSession(
        std::shared_ptr<AudioCaptureService> self, Session session, std::uint32_t inputDeviceID,
        std::optional<std::string> inputDeviceUID);
    static platform::runtime::Task<std::optional<std::filesystem::path>> stopSession(
        std::shared_ptr<AudioCaptureService> self, Session session);
    static platform::runtime::Task<> pauseOrResume(std::shared_ptr<AudioCaptureService> self, Session session,
                                                   bool pausing);

    // With lock_ held.
    std::shared_ptr<AudioCaptureWorker> currentWorker(Session session) const;
    std::shared_ptr<AudioCaptureWorker> detach(Session session);
    // On the input's thread.
    void deliver(float level, Session session);
    // Forgets the worker once its queue has torn the session down.
    std::function<void()> removal(Session session);

    mutable std::mutex lock_;
    std::optional<Active> active_;
    std::map<Session, std::shared_ptr<AudioCaptureWorker>> workers_;
    std::map<Session, std::filesystem::path> finishedFiles_;
    // Shared, so that the input's thread copies it without allocating.
    std::shared_ptr<const LevelHandler> levelHandler_;
    const MakeInput makeInput_;
    const MakeQueue makeQueue_;
};

}  // namespace quenly
