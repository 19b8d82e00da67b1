/*
 * Runs one request to completion on the calling thread through a StreamTask. Its delegate, a
 * Collector, allows every response, appends each data chunk to a string and keeps the response
 * head and any failure. run then rethrows that failure or returns the head and the collected body.
 */
#include "platform/net/DataTransfer.hpp"

#include "platform/net/StreamTask.hpp"

namespace platform::net {
namespace {

class Collector : public StreamDelegate {
public:
    Disposition didReceiveResponse(const HttpResponse&) override { return Disposition::allow; }
    void didReceiveData(std::string_view chunk) override { body.append(chunk); }
    void didComplete(const std::optional<HttpResponse>& head, std::exception_ptr failure) override {
        response = head;
        error = failure;
    }

    std::string body;
    std::optional<HttpResponse> response;
    std::exception_ptr error;
};

}  // namespace

DataTransfer::Result DataTransfer::run(const HttpRequest& request, const SessionConfiguration& configuration,
                                       std::stop_token stop) {
    auto collector = std::make_shared<Collector>();
    {
        StreamTask task(request, configuration, collector);
        // Declared after the task, the stop callback is destroyed first when the block closes, so
        // cancel is never called on a destroyed task.
        std::stop_callback onStop(stop, [&task] { task.cancel(); });
        task.runHere();
    }
    if (collector->error) std::rethrow_exception(collector->error);
    return {std::move(collector->response), std::move(collector->body)};
}

}  // namespace platform::net
