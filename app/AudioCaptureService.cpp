/*
 * Coordinates microphone recordings under a single mutex, with one worker per session. active_
 * names the session that may receive levels and be paused. workers_ keeps each worker until its
 * queue has torn the session down. finishedFiles_ holds stopped files until they are claimed or
 * abandoned. Each async operation is a static coroutine holding a shared pointer to the service
 * and takes its decision under the lock. It then awaits the worker outside the lock, and start and
 * stop check again under the lock whether the session was abandoned or replaced meanwhile.
 */
#include "app/AudioCaptureService.hpp"

#include "app/AudioDeadline.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <system_error>

namespace quenly {
namespace {

using CaptureError = AudioCaptureWorker::CaptureError;
using platform::runtime::Task;
using Path = std::filesystem::path;

// Earlier workers that may still be around when a new session starts.
constexpr std::size_t mostLingeringWorkers = 2;

// Deletion failures, including a missing file, are swallowed.
void removeQuietly(const Path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

std::shared_ptr<AudioCaptureService> AudioCaptureService::create(MakeInput makeInput, MakeQueue makeQueue) {
    return std::shared_ptr<AudioCaptureService>(new AudioCaptureService(std::move(makeInput), std::move(makeQueue)));
}

std::shared_ptr<AudioCaptureService> AudioCaptureService::create() {
    return create([] { return std::make_unique<HALMicrophoneInput>(); },
                  [] { return std::make_shared<platform::runtime::SerialQueue>("capture"); });
}

AudioCaptureService::AudioCaptureService(MakeInput makeInput, MakeQueue makeQueue)
    : makeInput_(std::move(makeInput)), makeQueue_(std::move(makeQueue)) {}

void AudioCaptureService::setLevelHandler(LevelHandler handler) {
    // Wrapped before the lock is taken, so the allocation happens outside it; an empty handler is
    // stored as null.
    auto shared = handler ? std::make_shared<const LevelHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(lock_);
    levelHandler_ = std::move(shared);
}

Task<Path> AudioCaptureService::start(Session session, std::uint32_t inputDeviceID,
                                      std::optional<std::string> inputDeviceUID) {
    return startSession(shared_from_this(), session, inputDeviceID, std::move(inputDeviceUID));
}

Task<Path> AudioCaptureService::startSession(std::shared_ptr<AudioCaptureService> self, Session session,
                                             std::uint32_t inputDeviceID, std::optional<std::string> inputDeviceUID) {
    // The worker is made before the checks; if they throw, it is dropped without ever starting.
    auto worker = AudioCaptureWorker::create(self->makeInput_, self->makeQueue_());
    // A weak reference, so a worker that outlives the service delivers nothing.
    worker->setOnLevel([weak = std::weak_ptr(self), session](float level) {
        if (const auto service = weak.lock()) service->deliver(level, session);
    });
    {
        std::lock_guard lock(self->lock_);
        if (self->active_ || self->workers_.contains(session)) throw CaptureError(CaptureError::Code::alreadyRecording);
        // With mostLingeringWorkers at 2, three or more registered workers make every new start
        // fail as a deadline overrun.
        if (self->workers_.size() > mostLingeringWorkers) throw AudioDeadline::Exceeded();
        self->active_ = Active{session, worker};
        self->workers_[session] = worker;
    }
    Path url;
    try {
        auto start = worker->start(session, inputDeviceID, std::move(inputDeviceUID));
        url = co_await std::move(start);
    } catch (...) {
        {
            std::lock_guard lock(self->lock_);
            // Clears active_ only if it still names this session. abandon then deletes any file,
            // and removal later drops the worker from workers_.
            self->detach(session);
        }
        worker->abandon(session, self->removal(session));
        throw;
    }
    {
        std::lock_guard lock(self->lock_);
        // Succeeds only if this session is still the active one and nobody abandoned it during the
        // await.
        if (self->currentWorker(session) && !worker->isAbandoned(session)) co_return url;
        self->detach(session);
    }
    // Abandoned or replaced while the worker was starting: its abandon deletes the file.
    worker->abandon(session, self->removal(session));
    throw CaptureError(CaptureError::Code::abandoned);
}

Task<std::optional<Path>> AudioCaptureService::stop(Session session) {
    return stopSession(shared_from_this(), session);
}

Task<std::optional<Path>> AudioCaptureService::stopSession(std::shared_ptr<AudioCaptureService> self,
                                                           Session session) {
    std::shared_ptr<AudioCaptureWorker> worker;
    {
        std::lock_guard lock(self->lock_);
        const auto it = self->workers_.find(session);
        if (it == self->workers_.end()) co_return std::nullopt;
        worker = it->second;
        // Detached before the await, so pause and resume find no active session while stopping,
        // but the worker stays in workers_.
        self->detach(session);
    }
    const auto url = co_await worker->stop(session);
    {
        std::lock_guard lock(self->lock_);
        // An abandon during the await both marks the worker and, through removal, erases the
        // session from workers_. Either way the file is deleted instead of kept.
        if (!worker->isAbandoned(session) && self->workers_.contains(session)) {
            if (url) self->finishedFiles_[session] = *url;
            co_return url;
        }
    }
    if (url) removeQuietly(*url);
    co_return std::nullopt;
}

Task<> AudioCaptureService::pause(Session session) { return pauseOrResume(shared_from_this(), session, true); }

Task<> AudioCaptureService::resume(Session session) { return pauseOrResume(shared_from_this(), session, false); }

Task<> AudioCaptureService::pauseOrResume(std::shared_ptr<AudioCaptureService> self, Session session, bool pausing) {
    std::shared_ptr<AudioCaptureWorker> worker;
    {
        std::lock_guard lock(self->lock_);
        worker = self->currentWorker(session);
    }
    if (!worker) throw CaptureError(CaptureError::Code::notRecording);
    if (pausing) {
        co_await worker->pause(session);
    } else {
        co_await worker->resume(session);
    }
}

void AudioCaptureService::claimFinishedFile(Session session) {
    std::lock_guard lock(lock_);
    finishedFiles_.erase(session);
    // Removing the worker too means a later abandon finds nothing to tear down or delete.
    workers_.erase(session);
}

void AudioCaptureService::abandon(Session session) {
    std::optional<Path> finished;
    {
        std::lock_guard lock(lock_);
        detach(session);
        if (const auto it = workers_.find(session); it != workers_.end()) {
            // Posted to the worker's queue; the removal callback erases the worker once the
            // teardown has run there.
            it->second->abandon(session, removal(session));
        }
        if (const auto it = finishedFiles_.find(session); it != finishedFiles_.end()) {
            finished = it->second;
            finishedFiles_.erase(it);
        }
    }
    // Deleted after the lock is released.
    if (finished) removeQuietly(*finished);
}

bool AudioCaptureService::hasReceivedAudio() const {
    std::shared_ptr<AudioCaptureWorker> worker;
    {
        std::lock_guard lock(lock_);
        if (!active_) return false;
        worker = active_->worker;
    }
    // Asked outside the lock, since the worker takes its own lock.
    return worker->hasReceivedAudio();
}

std::optional<AudioCaptureService::Session> AudioCaptureService::activeSession() const {
    std::lock_guard lock(lock_);
    return active_ ? std::optional(active_->id) : std::nullopt;
}

std::size_t AudioCaptureService::workerCount() const {
    std::lock_guard lock(lock_);
    return workers_.size();
}

std::optional<Path> AudioCaptureService::finishedFile(Session session) const {
    std::lock_guard lock(lock_);
    const auto it = finishedFiles_.find(session);
    return it == finishedFiles_.end() ? std::nullopt : std::optional(it->second);
}

std::shared_ptr<AudioCaptureWorker> AudioCaptureService::currentWorker(Session session) const {
    return active_ && active_->id == session ? active_->worker : nullptr;
}

std::shared_ptr<AudioCaptureWorker> AudioCaptureService::detach(Session session) {
    auto worker = currentWorker(session);
    if (worker) active_.reset();
    return worker;
}

void AudioCaptureService::deliver(float level, Session session) {
    std::shared_ptr<const LevelHandler> handler;
    {
        std::lock_guard lock(lock_);
        // Levels from a session that is no longer active are dropped. The handler is copied under
        // the lock and called after it is released.
        if (active_ && active_->id == session) handler = levelHandler_;
    }
    if (handler) (*handler)(level);
}

std::function<void()> AudioCaptureService::removal(Session session) {
    // Runs on the worker's queue; the weak reference makes it do nothing once the service is gone.
    return [weak = weak_from_this(), session] {
        if (const auto service = weak.lock()) {
            std::lock_guard lock(service->lock_);
            service->workers_.erase(session);
        }
    };
}

}  // namespace quenly
