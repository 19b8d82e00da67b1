#pragma once

#include "platform/net/HttpRequest.hpp"
#include "platform/net/HttpResponse.hpp"
#include "platform/net/SessionConfiguration.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::net {

// Receives the events of one streamed transfer, on the thread that runs it.
class StreamDelegate {
public:
    enum class Disposition { allow, cancel };

    virtual ~StreamDelegate() = default;
    // The final response head (redirects are followed before it). `cancel`
    // ends the transfer with UrlError::cancelled.
    virtual Disposition didReceiveResponse(const HttpResponse& response) = 0;
    virtual void didReceiveData(std::string_view chunk) = 0;
    // Called exactly once, after every other call. `error` is null on success;
    // `response` is the head when one arrived.
    virtual void didComplete(const std::optional<HttpResponse>& response, std::exception_ptr error) = 0;
};

// One GET whose body is handed to a delegate chunk by chunk. Redirects are
// followed with every header kept, except that "Authorization" is dropped for
// any address outside the first request's origin and for plain http to a host
// that is not a loopback address. Only http and https are spoken.
class StreamTask {
public:
    StreamTask(HttpRequest request, SessionConfiguration configuration, std::shared_ptr<StreamDelegate> delegate);
    // Cancels a running transfer and waits for it to end.
    ~StreamTask();
    StreamTask(const StreamTask&) = delete;
    StreamTask& operator=(const StreamTask&) = delete;

    // Starts the transfer on its own thread.
    void resume();
    // Runs the transfer on the calling thread instead, for a caller that would
    // only wait for it: no thread to start and hand over to. Returns once the
    // delegate's completion has returned; `cancel` still ends it from elsewhere.
    void runHere();
    // Safe from any thread, at any time, any number of times.
    void cancel();
    // Blocks until the delegate's completion has returned.
    void wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
