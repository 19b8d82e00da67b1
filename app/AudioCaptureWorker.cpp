/*
 * Records one microphone session at a time on a serial queue of its own. Public calls post work to
 * that queue through onQueue and resume the awaiting coroutine when the work completes. start
 * configures the input, opens a recording file in the temporary folder and starts the input; stop,
 * pause, resume and abandon tear down or toggle it on the same queue. The input's thread calls
 * capture, which shares the file, the paused flag and the abandoned set with the queue under
 * captureLock_. Once any session is abandoned, capture drops every buffer and every teardown
 * deletes the file.
 */
#include "app/AudioCaptureWorker.hpp"

#include "app/AudioDeviceRouter.hpp"
#include "platform/audio/RecordingFile.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/SystemLog.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

namespace quenly {
namespace {

using platform::runtime::Completion;
using platform::runtime::Task;
using Path = std::filesystem::path;

// Out of the memory-backed runtime folder: an hour of 48 kHz stereo is 1.4 GB.
Path temporaryFolder() {
    // TMPDIR is used only when it is set, non-empty and absolute; otherwise /tmp.
    const auto configured = platform::foundation::Environment::get("TMPDIR");
    if (configured && !configured->empty() && Path(*configured).is_absolute()) return *configured;
    return "/tmp";
}

// Channel 0's root mean square in decibels, mapped from -60...0 dBFS to 0...1.
float levelOf(const platform::audio::PcmBuffer& buffer) {
    const float* samples = buffer.floatChannelData(0);
    const std::uint32_t frames = buffer.frameLength();
    // A buffer with no channel data or no frames counts as silence.
    if (samples == nullptr || frames == 0) return 0;
    float sum = 0;
    for (std::uint32_t i = 0; i < frames; ++i) sum += samples[i] * samples[i];
    const float rms = std::sqrt(sum / static_cast<float>(frames));
    // Worked example: rms 0.1 is -20 dB, giving (-20 + 60) / 60 ≈ 0.67; rms 1 gives 1; rms 0.001
    // is -60 dB, giving 0. The floor at 0.000001 keeps log10 finite for pure silence.
    const float level = (20.0f * std::log10(std::max(rms, 0.000001f)) + 60.0f) / 60.0f;
    if (!(level > 0)) return 0;  // also NaN from a broken sample
    return std::min(level, 1.0f);
}

void removeQuietly(const Path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

AudioCaptureWorker::CaptureError::CaptureError(Code code) : std::runtime_error(std::string(description(code))), code_(code) {}

std::string_view AudioCaptureWorker::CaptureError::description(Code code) {
    switch (code) {
    case Code::alreadyRecording:
        return "A recording is already active.";
    case Code::noInputDevice:
        return "No microphone input is available.";
    case Code::notRecording:
        return "No recording is active.";
    case Code::formatChanged:
        return "The microphone is switching modes. Try again in a moment.";
    case Code::abandoned:
        return "The recording was cancelled before the microphone started.";
    }
    return {};
}

std::shared_ptr<AudioCaptureWorker> AudioCaptureWorker::create(
    MakeInput makeInput, std::shared_ptr<platform::runtime::MainExecutor> ioQueue) {
    return std::shared_ptr<AudioCaptureWorker>(new AudioCaptureWorker(std::move(makeInput), std::move(ioQueue)));
}

AudioCaptureWorker::AudioCaptureWorker(MakeInput makeInput, std::shared_ptr<platform::runtime::MainExecutor> ioQueue)
    : ioQueue_(std::move(ioQueue)), makeInput_(std::move(makeInput)) {}

// Normally the queue has torn everything down; if not, the input, which calls
// back into this object, is closed before it goes, and the file that was
// never handed out is deleted.
AudioCaptureWorker::~AudioCaptureWorker() {
    if (input_) input_->close();
    // The file object is released before its path is removed, so it is closed first.
    audioFile_.reset();
    if (currentURL_) removeQuietly(*currentURL_);
}

template <class T, class Work>
Task<T> AudioCaptureWorker::onQueue(std::shared_ptr<AudioCaptureWorker> self, Work work) {
    // Posts the work to ioQueue_ with its own copies of the worker pointer and the work, and
    // suspends until the work calls done or done.fail.
    co_return co_await platform::runtime::awaitCompletion<T>([&self, &work](Completion<T> done) {
        self->ioQueue_->post([self, work, done] { work(*self, done); });
    });
}

Task<Path> AudioCaptureWorker::start(Session session, std::uint32_t inputDeviceID,
                                     std::optional<std::string> inputDeviceUID) {
    return onQueue<Path>(shared_from_this(),
                         [session, inputDeviceID, inputDeviceUID](AudioCaptureWorker& self, const Completion<Path>& done) {
                             // Retries left start at 1, so a start is tried at most twice.
                             self.attemptStart(session, inputDeviceID, inputDeviceUID, 1, done);
                         });
}

// Only a format change earns a retry, once, after the settle delay; the queue
// stays free meanwhile, so an abandon issued during the wait runs first.
void AudioCaptureWorker::attemptStart(Session session, std::uint32_t inputDeviceID,
                                      const std::optional<std::string>& inputDeviceUID, int retriesLeft,
                                      const Completion<Path>& completion) {
    try {
        completion(startOnQueue(session, inputDeviceID, inputDeviceUID));
    } catch (const CaptureError& error) {
        if (error.code() == CaptureError::Code::formatChanged && retriesLeft > 0) {
            ioQueue_->postAfter(formatSettleDelay, [self = shared_from_this(), session, inputDeviceID, inputDeviceUID,
                                                    retriesLeft, completion] {
                self->attemptStart(session, inputDeviceID, inputDeviceUID, retriesLeft - 1, completion);
            });
            return;
        }
        // Any other capture error, or a second format change, fails the start.
        completion.fail(std::current_exception());
    } catch (...) {
        completion.fail(std::current_exception());
    }
}

Path AudioCaptureWorker::startOnQueue(Session session, std::uint32_t inputDeviceID,
                                      const std::optional<std::string>& inputDeviceUID) {
    // Checked before the input is created, after it is configured and after it is started, so an
    // abandon that lands between steps fails the start with abandoned.
    throwIfAbandoned(session);
    input_ = makeInput_();
    // Thrown before the try block, so there is nothing to tear down.
    if (!input_) throw CaptureError(CaptureError::Code::noInputDevice);
    try {
        // The input calls back unretained: it is closed before this worker goes.
        const auto format =
            input_->configure(inputDeviceID, inputDeviceUID, [this](const platform::audio::PcmBuffer& buffer) { capture(buffer); });
        throwIfAbandoned(session);
        // A random UUID for each file, e.g. /tmp/quenly-<uuid>.caf when TMPDIR is unset.
        const Path url = temporaryFolder() / ("quenly-" + platform::foundation::Uuid::random().string() + ".caf");
        auto file = std::make_unique<platform::audio::RecordingFile>(url, format.sampleRate, format.channelCount,
                                                                     HALMicrophoneInput::maximumFramesPerSlice);
        {
            // Swapped in together under the lock, so capture sees the new file only with the
            // paused flag and the received state reset.
            std::lock_guard lock(captureLock_);
            audioFile_ = std::move(file);
            currentURL_ = url;
            pausedFlag_ = false;
            receivedAudio_ = false;
        }
        // activeSession_ is read and written only on the queue, so it needs no lock.
        activeSession_ = session;
        input_->start();
        throwIfAbandoned(session);
        return url;
    } catch (...) {
        // Any failure after the input exists closes it and deletes the file, if one was opened.
        tearDownOnQueue(true);
        throw;
    }
}

void AudioCaptureWorker::throwIfAbandoned(Session session) const {
    if (isAbandoned(session)) throw CaptureError(CaptureError::Code::abandoned);
}

// Runs only on the queue, so input_ and activeSession_ are touched without the lock.
std::optional<Path> AudioCaptureWorker::tearDownOnQueue(bool deletingFile) {
    if (input_) {
        input_->close();
        input_.reset();
    }
    activeSession_.reset();
    std::unique_ptr<platform::audio::RecordingFile> file;
    std::optional<Path> url;
    bool deleting = false;
    std::uint64_t failedWrites = 0;
    {
        std::lock_guard lock(captureLock_);
        file = std::move(audioFile_);
        pausedFlag_ = false;
        url = std::exchange(currentURL_, std::nullopt);
        // Any abandoned session, not only the one being torn down, forces deletion.
        deleting = deletingFile || !abandonedSessions_.empty();
        failedWrites = std::exchange(failedWrites_, 0);
    }
    // Closed outside captureLock_, after capture can no longer reach the file.
    file.reset();  // closes it
    // The count gathered by capture is reported once per teardown and reset to 0.
    if (failedWrites > 0) {
        platform::log::SystemLog::emit("org.quenly.app", "capture", platform::log::LogType::defaultType,
                                       std::to_string(failedWrites) +
                                           " captured buffers could not be written to the recording file");
    }
    if (!deleting) return url;
    if (url) removeQuietly(*url);
    return std::nullopt;
}

Task<std::optional<Path>> AudioCaptureWorker::stop(Session session) {
    return onQueue<std::optional<Path>>(
        shared_from_this(), [session](AudioCaptureWorker& self, const Completion<std::optional<Path>>& done) {
            // A stop for a session that is not running, such as one already abandoned and torn
            // down, returns no file.
            if (self.activeSession_ != session) return done(std::nullopt);
            // An abandoned session has its file deleted and returns no file.
            done(self.tearDownOnQueue(self.isAbandoned(session)));
        });
}

void AudioCaptureWorker::abandon(Session session, std::function<void()> completion) {
    {
        std::lock_guard lock(captureLock_);
        // Marked at once under the lock, so capture drops buffers and throwIfAbandoned trips
        // before the queued teardown runs.
        abandonedSessions_.insert(session);
    }
    ioQueue_->post([self = shared_from_this(), session, completion = std::move(completion)] {
        if (self->activeSession_ == session) self->tearDownOnQueue(true);
        // The completion runs whether or not the session was active, so the service's removal
        // still happens.
        if (completion) completion();
    });
}

Task<> AudioCaptureWorker::pause(Session session) {
    return onQueue<void>(shared_from_this(), [session](AudioCaptureWorker& self, const Completion<>& done) {
        try {
            self.pauseOnQueue(session);
            done();
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
}

Task<> AudioCaptureWorker::resume(Session session) {
    return onQueue<void>(shared_from_this(), [session](AudioCaptureWorker& self, const Completion<>& done) {
        try {
            self.resumeOnQueue(session);
            done();
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
}

// The flag goes up before the input stops: buffers of the gap are dropped.
void AudioCaptureWorker::pauseOnQueue(Session session) {
    if (activeSession_ != session) throw CaptureError(CaptureError::Code::notRecording);
    {
        std::lock_guard lock(captureLock_);
        // Pausing twice, or with no file open, is refused as notRecording.
        if (!audioFile_ || pausedFlag_) throw CaptureError(CaptureError::Code::notRecording);
        pausedFlag_ = true;
    }
    input_->stop();
}

// The input starts before the flag comes down: no silence is inserted.
void AudioCaptureWorker::resumeOnQueue(Session session) {
    if (activeSession_ != session) throw CaptureError(CaptureError::Code::notRecording);
    {
        std::lock_guard lock(captureLock_);
        // Resuming a session that is not paused is refused the same way.
        if (!audioFile_ || !pausedFlag_) throw CaptureError(CaptureError::Code::notRecording);
    }
    // The lock is released while the input starts; buffers that arrive before the flag drops are
    // still discarded.
    input_->start();
    std::lock_guard lock(captureLock_);
    pausedFlag_ = false;
}

bool AudioCaptureWorker::isAbandoned(Session session) const {
    std::lock_guard lock(captureLock_);
    return abandonedSessions_.contains(session);
}

bool AudioCaptureWorker::hasReceivedAudio() const {
    std::lock_guard lock(captureLock_);
    return receivedAudio_;
}

void AudioCaptureWorker::capture(const platform::audio::PcmBuffer& buffer) {
    {
        std::lock_guard lock(captureLock_);
        // While paused, or once any session is abandoned, buffers are neither written nor metered.
        if (pausedFlag_ || !abandonedSessions_.empty()) return;
        // A lost buffer is only counted here: no allocation or log on this thread.
        if (audioFile_ && !audioFile_->append(buffer)) ++failedWrites_;
        // Frames count as received even when the append failed.
        if (buffer.frameLength() > 0) receivedAudio_ = true;
    }
    // Metered outside the lock, and onLevel_ is invoked on the input's thread.
    const float level = levelOf(buffer);
    if (onLevel_) onLevel_(level);
}

std::string AudioCaptureWorker::userFacingStartError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& captureError) {
        // Capture and routing errors already carry user-facing text.
        return captureError.what();
    } catch (const AudioRoutingError& routingError) {
        return routingError.what();
    } catch (...) {
    }
    // Anything else is examined for a disk-full cause before the generic message is used.
    if (isOutOfSpace(error)) return "Not enough storage to start recording. Free some space and try again.";
    return "Microphone could not start. Check your input device and try again.";
}

// The error and the errors nested in it, six at most.
bool AudioCaptureWorker::isOutOfSpace(std::exception_ptr error) {
    for (int examined = 0; examined < 6 && error; ++examined) {
        std::exception_ptr underlying;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& exception) {
            // Matches a system_error whose code compares equal to no_space_on_device at any
            // examined depth.
            if (const auto* system = dynamic_cast<const std::system_error*>(&exception);
                system && system->code() == std::errc::no_space_on_device) {
                return true;
            }
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&exception)) {
                underlying = nested->nested_ptr();
            }
        } catch (const std::nested_exception& nested) {
            underlying = nested.nested_ptr();
        } catch (...) {
        }
        // A null underlying pointer ends the loop.
        error = underlying;
    }
    return false;
}

}  // namespace quenly
