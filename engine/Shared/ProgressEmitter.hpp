#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tessaro {

// One session's progress fractions. Buffers every value until it is read; ends
// normally or with an error. May be read from any thread.
class ProgressStream {
public:
    // Blocks for the next fraction; nullopt once the stream ended normally (or
    // the stop was requested). Rethrows the error a failed stream ended with.
    std::optional<double> next(std::stop_token stop = {});

private:
    friend class ProgressEmitter;
    void send(double value);
    void finish(std::exception_ptr error);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<double> values_;
    bool ended_ = false;
    std::exception_ptr error_;
};

// Turns the progress of one long transcription into a stream of fractions:
// 0.0 first, then the reports, then 1.0 and the end (or the error instead).
class ProgressEmitter {
public:
    ProgressEmitter() = default;
    // Ends an open stream normally, so no reader waits for an emitter that is gone.
    ~ProgressEmitter();
    ProgressEmitter(const ProgressEmitter&) = delete;
    ProgressEmitter& operator=(const ProgressEmitter&) = delete;

    // The current stream, or a new session's stream.
    std::shared_ptr<ProgressStream> ensureSession();
    // Sends the fraction clamped to 0...1 during a session; dropped otherwise.
    void report(double progress);
    void finishSession();
    void failSession(std::exception_ptr error);

private:
    std::shared_ptr<ProgressStream> startSession();

    std::mutex mutex_;
    std::shared_ptr<ProgressStream> streamStorage_;
    bool isActive_ = false;
};

}  // namespace tessaro
