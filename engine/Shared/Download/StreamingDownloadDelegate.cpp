/*
 * Streams the body of one HTTP transfer into a partial file and hands the outcome back through a
 * promise. transfer builds the delegate and its StreamTask, attaches the promise, and drives the
 * task with runHere; the task then calls didReceiveResponse, didReceiveData and didComplete. One
 * mutex guards State, which the transfer thread, the caller's stop callback and the shared
 * watchdog thread all touch. The file writer stays outside that mutex. didComplete settles the
 * promise once and prefers a stall, then a write error, then the transfer's error, then the
 * response.
 */
#include "engine/Shared/Download/StreamingDownloadDelegate.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace tessaro {
namespace {

using platform::net::HttpResponse;

// Accepts one optional leading '+', which from_chars rejects, followed by a whole decimal that
// must fill the text. For example, "+512" gives 512 and "-3" gives -3, while "512abc", "" and an
// out-of-range number give nullopt.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Truncates only a file that holds bytes: ext4 writes a file truncated to zero
// back to disk as it closes, which would stall the end of every fresh download.
bool emptied(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    // A file that is already empty is left alone and counts as emptied. A failed fstat or
    // ftruncate returns false with errno set, and openPartialFile reports that errno.
    return status.st_size == 0 || ::ftruncate(fd, 0) == 0;
}

}  // namespace

HttpResponse StreamingDownloadDelegate::transfer(const platform::net::HttpRequest& request, Settings settings,
                                                 const platform::net::SessionConfiguration& configuration,
                                                 std::stop_token stop) {
    // Both objects are shared: the watchdog tick reaches the delegate through weak_from_this, and
    // State keeps the task so that every cancel path can reach it.
    auto delegate = std::make_shared<StreamingDownloadDelegate>(std::move(settings));
    auto task = std::make_shared<platform::net::StreamTask>(request, configuration, delegate);
    std::promise<HttpResponse> continuation;
    auto result = continuation.get_future();
    {
        // The stop callback lives only while the task runs. If stop was already requested, it runs
        // here at once and marks the delegate cancelled before attach, so attach fails the promise
        // with CancellationError.
        std::stop_callback onStop(stop, [&delegate] { delegate->cancelFromCaller(); });
        delegate->attach(std::move(continuation), task);
        task->runHere();
    }
    // Blocks until attach or didComplete sets the promise, then rethrows any exception stored in
    // it.
    return result.get();
}

StreamingDownloadDelegate::StreamingDownloadDelegate(Settings settings) : settings_(std::move(settings)) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    // The tick holds only a weak pointer and finds nothing once the delegate is gone. Cancelling
    // removes the timer from the shared queue so it stops repeating.
    if (state_.watchdog) WatchdogQueue::shared().cancel(*state_.watchdog);
}

void StreamingDownloadDelegate::attach(std::promise<HttpResponse> continuation,
                                       std::shared_ptr<platform::net::StreamTask> task) {
    {
        std::unique_lock lock(mutex_);
        // A stop arrived before the task was attached. The promise fails at once, and finished
        // keeps didComplete from setting it a second time. The mutex is released before calling
        // into the task.
        if (state_.cancelled) {
            state_.finished = true;
            lock.unlock();
            task->cancel();
            continuation.set_exception(std::make_exception_ptr(CancellationError()));
            return;
        }
        state_.continuation = std::move(continuation);
        state_.task = std::move(task);
    }
    // The watchdog starts only after the task is stored, so that the first checkStall can find the
    // task.
    startWatchdog();
}

void StreamingDownloadDelegate::startWatchdog() {
    // The watchdog is off unless minStallBytes is at least 1 and stallWindow is above 0. The
    // negated comparison also turns it off for a NaN window.
    if (settings_.minStallBytes < 1 || !(settings_.stallWindow > 0)) return;
    // stallWindow counts seconds as a double; for example, 2.5 becomes 2500000000 ns.
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(settings_.stallWindow));
    std::lock_guard lock(mutex_);
    // A transfer that has already completed gets no timer.
    if (state_.finished) return;
    state_.watchdog = WatchdogQueue::shared().schedule(window, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->checkStall();
    });
}

void StreamingDownloadDelegate::checkStall() {
    std::shared_ptr<platform::net::StreamTask> task;
    {
        std::lock_guard lock(mutex_);
        // No check runs before a task is attached, after completion, or once a stall has been
        // flagged. stalled is therefore set at most once.
        if (state_.finished || state_.stalled || !state_.task) return;
        const std::int64_t current = state_.bytesWritten;
        const std::int64_t previous = state_.bytesAtWindowStart;
        state_.bytesAtWindowStart = current;
        // Each tick measures growth since the previous tick, and then moves the window start to
        // now. With minStallBytes 1000, previous 5000 and current 5600, the growth is 600, which
        // is below 1000, so the download is marked stalled.
        if (current - previous >= settings_.minStallBytes) return;
        state_.stalled = true;
        task = state_.task;
    }
    logger_.warning("Download of " + settings_.path + " stalled (<" + std::to_string(settings_.minStallBytes) +
                    " bytes in " + DownloadError::wholeSeconds(settings_.stallWindow) +
                    "s); cancelling for retry.");
    // The task is cancelled outside the lock. didComplete then sees stalled and reports
    // DownloadError::stalled instead of the cancellation's own error.
    task->cancel();
}

void StreamingDownloadDelegate::cancelFromCaller() {
    std::shared_ptr<platform::net::StreamTask> task;
    {
        std::lock_guard lock(mutex_);
        // cancelled is set even before a task exists, so a later attach fails the promise itself.
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

// Reads START from "bytes START-END/TOTAL". With resumeOffset 1000, "bytes 1000-1999/2000" passes.
// "bytes 0-1999/2000", a missing header or an unparseable start all leave start unequal to the
// offset, and the result is an invalidArtifact error.
std::exception_ptr StreamingDownloadDelegate::checkResumedRange(const HttpResponse& response) const {
    const auto range = response.headers.value("Content-Range").value_or("");
    std::optional<std::int64_t> start;
    if (range.rfind("bytes ", 0) == 0) {
        // The search for the dash starts at index 6, just past the "bytes " prefix.
        const auto dash = range.find('-', 6);
        if (dash != std::string::npos) start = signedDecimal(std::string_view(range).substr(6, dash - 6));
    }
    if (start == settings_.resumeOffset) return nullptr;
    return std::make_exception_ptr(DownloadError::invalidArtifact(
        settings_.path, "resumed range does not start at byte " + std::to_string(settings_.resumeOffset) +
                            " (Content-Range: " + range + ")"));
}

// Prefers the number after the last '/' of Content-Range, after dropping trailing slashes, so
// "bytes 1000-1999/2000" gives 2000. A '*' total, a header without a slash, or no header falls
// back to base plus Content-Length. For example, base 1000 and length 1000 give 2000, and a
// negative (unknown) length gives -1.
std::int64_t StreamingDownloadDelegate::expectedTotal(const HttpResponse& response, std::int64_t base) {
    if (const auto range = response.headers.value("Content-Range")) {
        std::string_view text(*range);
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        const auto slash = text.rfind('/');
        if (slash != std::string_view::npos) text = text.substr(slash + 1);
        if (const auto total = signedDecimal(text)) return *total;
    }
    return response.expectedContentLength < 0 ? -1 : base + response.expectedContentLength;
}

int StreamingDownloadDelegate::openPartialFile(bool append) {
    // Never through a link: a planted one would aim the download at another file.
    const int fd = ::open(settings_.destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), settings_.destination.string());
    // A resume (206) seeks to the end, while any other answer empties the file first. Mode 0600
    // applies only when the file is created.
    const bool positioned = append ? ::lseek(fd, 0, SEEK_END) >= 0 : emptied(fd);
    if (!positioned) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), settings_.destination.string());
    }
    return fd;
}

platform::net::StreamDelegate::Disposition StreamingDownloadDelegate::didReceiveResponse(
    const HttpResponse& response) {
    // onResponse sees every head, including non-2xx ones. A non-2xx answer is let through without
    // a file, so receiving stays false and its body is dropped.
    if (settings_.onResponse) settings_.onResponse(response);
    if (response.status < 200 || response.status > 299) return Disposition::allow;
    // Only a 206 counts as a resume. A 200 rewrites the file from byte 0 even when an offset was
    // requested.
    const bool resumed = response.status == 206;
    try {
        if (resumed) {
            if (const auto mismatch = checkResumedRange(response)) std::rethrow_exception(mismatch);
        }
        writer_ = std::make_unique<PartialFileWriter>(openPartialFile(resumed), settings_.destination);
        // On a resume, bytesWritten starts at the offset so that progress counts the whole file.
        const std::int64_t base = resumed ? settings_.resumeOffset : 0;
        std::lock_guard lock(mutex_);
        state_.receiving = true;
        state_.bytesWritten = base;
        state_.expectedTotal = expectedTotal(response, base);
        return Disposition::allow;
    } catch (...) {
        std::lock_guard lock(mutex_);
        state_.writeError = std::current_exception();
        return Disposition::cancel;
    }
}

void StreamingDownloadDelegate::didReceiveData(std::string_view chunk) {
    {
        std::lock_guard lock(mutex_);
        // Drops the body of a non-2xx answer and any chunk that arrives after a write has failed.
        if (!state_.receiving || state_.writeError) return;
    }
    // When an append fails, the writer's final error becomes the write error and the transfer is
    // cancelled.
    if (!writer_->append(chunk)) {
        cancelAfterWriteError(writer_->finish());
        return;
    }
    std::int64_t written = 0;
    std::int64_t total = -1;
    {
        std::lock_guard lock(mutex_);
        state_.bytesWritten += static_cast<std::int64_t>(chunk.size());
        written = state_.bytesWritten;
        total = state_.expectedTotal;
    }
    // The callbacks run outside the lock with the counts copied under it. total is -1 when the
    // size is unknown.
    if (settings_.onData) settings_.onData(chunk);
    if (settings_.onProgress) settings_.onProgress(written, total);
}

void StreamingDownloadDelegate::cancelAfterWriteError(std::exception_ptr error) {
    std::shared_ptr<platform::net::StreamTask> task;
    {
        std::lock_guard lock(mutex_);
        state_.writeError = error;
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

void StreamingDownloadDelegate::didComplete(const std::optional<HttpResponse>& response, std::exception_ptr error) {
    // Everything received is on disk (or has failed) before the caller hears of the end.
    std::exception_ptr lastWriteError = writer_ ? writer_->finish() : nullptr;
    std::promise<HttpResponse> continuation;
    std::exception_ptr writeError;
    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        // The timer is cancelled before the finished check, so even a repeated call leaves no tick
        // running.
        if (state_.watchdog) WatchdogQueue::shared().cancel(*state_.watchdog);
        state_.watchdog.reset();
        // The promise is set at most once. If attach already failed it, or an earlier call settled
        // it, nothing more happens.
        if (state_.finished || !state_.continuation) return;
        state_.finished = true;
        continuation = std::move(*state_.continuation);
        state_.continuation.reset();
        state_.task.reset();
        // An error recorded earlier wins over the writer's final one.
        if (!state_.writeError) state_.writeError = lastWriteError;
        writeError = state_.writeError;
        stalled = state_.stalled;
    }
    // The order decides which failure the caller sees. A stall masks the cancellation it caused,
    // and a write error masks the transfer error its own cancel produced.
    if (stalled) {
        continuation.set_exception(
            std::make_exception_ptr(DownloadError::stalled(settings_.path, settings_.stallWindow)));
    } else if (writeError) {
        continuation.set_exception(writeError);
    } else if (error) {
        continuation.set_exception(error);
    } else if (response) {
        continuation.set_value(*response);
    } else {
        continuation.set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
}

}  // namespace tessaro
