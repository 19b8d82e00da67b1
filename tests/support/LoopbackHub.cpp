#include "tests/support/LoopbackHub.hpp"

#include "tests/support/HubRepository.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>

namespace testsupport {
namespace {

// Upper bound on the bytes writeChunk passes to the sink in one call.
constexpr std::size_t chunkSize = 64 * 1024;

// Takes its argument by value and lowercases it byte by byte, so request header names can be
// looked up case-insensitively.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Accepts only the open-ended form "bytes=N-": "bytes=100-" yields 100, while "bytes=100-200"
// fails the trailing-dash test and "bytes=-" fails in stoull, both giving nullopt.
std::optional<std::uint64_t> rangeStart(const httplib::Request& request) {
    const auto range = request.get_header_value("Range");
    if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return std::nullopt;
    try {
        // Skips the six-byte prefix and drops the final dash, so the length is size minus seven.
        return std::stoull(range.substr(6, range.size() - 7));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The name must already be lowercase, because nextAnswer stores every header name lowercased.
std::optional<std::string> RecordedRequest::header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

struct LoopbackHub::Server {
    httplib::Server http;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, std::deque<HubAnswer>> answers;
    std::vector<RecordedRequest> recorded;
    // Requests currently between begin and end; peakInFlight is the largest value inFlight has
    // reached since construction or the last reset.
    std::size_t inFlight = 0;
    std::size_t peakInFlight = 0;

    void begin() {
        std::lock_guard lock(mutex);
        peakInFlight = std::max(peakInFlight, ++inFlight);
    }
    void end() {
        std::lock_guard lock(mutex);
        --inFlight;
    }

    // Records the request before looking up its answer, so unmatched requests that end in 404
    // appear in the record too.
    std::optional<HubAnswer> nextAnswer(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        const auto mark = request.target.find('?');
        RecordedRequest entry{request.path, mark == std::string::npos ? "" : request.target.substr(mark + 1), {},
                              request.remote_port};
        for (const auto& [name, value] : request.headers) entry.headers[lowered(name)] = value;
        // The lookup key is the path, plus "?" and the query when one is present, so serve must
        // register queried paths in that same form.
        const std::string key = entry.query.empty() ? entry.path : entry.path + "?" + entry.query;
        recorded.push_back(std::move(entry));
        const auto found = answers.find(key);
        if (found == answers.end() || found->second.empty()) return std::nullopt;
        HubAnswer answer = found->second.front();
        // The last answer in a queue is never popped: with queued answers A and B, requests get A,
        // then B, and B for every later request.
        if (found->second.size() > 1) found->second.pop_front();
        return answer;
    }

    // Blocks a paused body until the hub stops.
    void holdPausedBody() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping; });
    }

    // Counts the request as in flight until its body has been sent.
    void handle(const httplib::Request& request, httplib::Response& response) {
        // Every request is counted; an answer without a content provider ends the count here,
        // while a streamed body ends it through endOnce.
        begin();
        if (!respond(request, response)) end();
    }

    // True when a body provider will end the request later.
    bool respond(const httplib::Request& request, httplib::Response& response) {
        // The hub decides about ranges itself.
        const_cast<httplib::Request&>(request).ranges.clear();
        // The Range header is read directly by rangeStart below, independently of the ranges
        // httplib parsed.
        const auto found = nextAnswer(request);
        if (!found) {
            response.status = 404;
            response.set_content("<!DOCTYPE html><html><body>Not found</body></html>", "text/html");
            return false;
        }
        const auto answer = std::make_shared<const HubAnswer>(*found);
        response.status = answer->status;
        if (answer->etag) response.set_header("ETag", *answer->etag);
        if (answer->lastModified) response.set_header("Last-Modified", *answer->lastModified);
        if (answer->retryAfter) response.set_header("Retry-After", *answer->retryAfter);
        if (answer->location) response.set_header("Location", *answer->location);
        for (const auto& [name, value] : answer->extraHeaders) response.set_header(name, value);
        // Answers outside 2xx carry their body as is, with no range handling.
        if (answer->status < 200 || answer->status >= 300) {
            response.set_content(answer->body, answer->contentType);
            return false;
        }
        // A generated body has generatedSize bytes produced by patternByte; otherwise the stored
        // body is sent.
        const std::uint64_t total = answer->generatedSize.value_or(answer->body.size());
        std::uint64_t start = 0;
        const auto ifRange = request.get_header_value("If-Range");
        // A range is honored only when If-Range is absent or equals the answer's etag or
        // lastModified; otherwise the full body is sent with the answer's status.
        const bool validatorMatches =
            !request.has_header("If-Range") || ifRange == answer->etag.value_or("\x01") ||
            ifRange == answer->lastModified.value_or("\x01");
        if (const auto from = rangeStart(request); from && validatorMatches && !answer->ignoreRange) {
            if (*from >= total) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(total));
                return false;
            }
            start = *from;
            response.status = 206;
            // With total 100 and "bytes=40-", this is "bytes 40-99/100"; contentRangeStartShift
            // moves only the advertised first byte, not the bytes that are sent.
            response.set_header("Content-Range", "bytes " + std::to_string(*from + answer->contentRangeStartShift) +
                                                     "-" + std::to_string(total - 1) + "/" + std::to_string(total));
        }
        // Reached only for an empty body, since an honored range always starts below total.
        if (total == start) {
            response.set_content("", answer->contentType);
            return false;
        }
        // The request leaves the count just before its last bytes go out, so
        // that a client's next request can never seem to overlap it.
        const auto ended = std::make_shared<std::atomic<bool>>(false);
        const auto endOnce = [this, ended] {
            // The exchange makes end run once, whether the last chunk or the provider's release
            // callback comes first.
            if (!ended->exchange(true)) end();
        };
        // The provider is given the remaining length total - start, and offsets within it count
        // from start.
        response.set_content_provider(
            total - start, answer->contentType,
            [this, answer, start, endOnce](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return writeChunk(*answer, start, offset, length, sink, endOnce);
            },
            [endOnce](bool) { endOnce(); });
        return true;
    }

    bool writeChunk(const HubAnswer& answer, std::uint64_t start, std::size_t offset, std::size_t length,
                    httplib::DataSink& sink, const std::function<void()>& beforeLastChunk) {
        // Returning false aborts the body once dropAfter bytes of it have been sent.
        if (offset >= answer.dropAfter) return false;
        // A paused body blocks its pool thread until the destructor sets stopping, then aborts.
        if (offset >= answer.pauseAfter) {
            holdPausedBody();
            return false;
        }
        // Example: length 100000 and pauseAfter 70000 give a chunk of 65536, then one of 4464, and
        // then the pause.
        std::size_t count = std::min({length, chunkSize, answer.dropAfter - offset, answer.pauseAfter - offset});
        if (answer.chunkDelayMicroseconds > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(answer.chunkDelayMicroseconds));
        }
        // When this chunk covers all of length it is the body's last, so the request leaves the
        // in-flight count before those bytes are written.
        if (count == length) beforeLastChunk();
        if (answer.generatedSize) {
            std::string buffer(count, '\0');
            // Pattern bytes are indexed by absolute position, so a ranged response carries the
            // same bytes as that stretch of the full body.
            for (std::size_t i = 0; i < count; ++i) buffer[i] = patternByte(start + offset + i);
            return sink.write(buffer.data(), count);
        }
        return sink.write(answer.body.data() + start + offset, count);
    }
};

LoopbackHub::LoopbackHub() : server_(std::make_unique<Server>()) {
    // Keep-alive timeout of one second.
    server_->http.set_keep_alive_timeout(1);
    // Without it the body waits for the ack of the head: a client that keeps
    // its connection would lose a delayed ack (tens of ms) on every request.
    server_->http.set_tcp_nodelay(true);
    // Paused bodies hold their thread until the hub stops.
    server_->http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_->http.Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        server_->handle(request, response);
    });
    // Binds before listening so the port is known when the constructor returns.
    port_ = server_->http.bind_to_any_port("127.0.0.1");
    server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
    while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHub::~LoopbackHub() {
    {
        std::lock_guard lock(server_->mutex);
        server_->stopping = true;
    }
    // Releases paused bodies before stopping the server, so join is not left waiting on threads
    // held in holdPausedBody.
    server_->wake.notify_all();
    server_->http.stop();
    server_->thread.join();
}

std::string LoopbackHub::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHub::serve(const std::string& path, HubAnswer answer) {
    serve(path, std::vector<HubAnswer>{std::move(answer)});
}

void LoopbackHub::serve(const std::string& path, std::vector<HubAnswer> answers) {
    std::lock_guard lock(server_->mutex);
    // Replaces any queue already registered for this key.
    server_->answers[path] = std::deque<HubAnswer>(answers.begin(), answers.end());
}

void LoopbackHub::serve(const HubRepository& repository) {
    for (auto& [key, answers] : repository.answers(baseUrl())) serve(key, std::move(answers));
}

std::size_t LoopbackHub::peakConcurrentRequests() const {
    std::lock_guard lock(server_->mutex);
    return server_->peakInFlight;
}

void LoopbackHub::resetPeakConcurrentRequests() {
    std::lock_guard lock(server_->mutex);
    // Requests still in flight stay counted in the new peak.
    server_->peakInFlight = server_->inFlight;
}

std::vector<RecordedRequest> LoopbackHub::requests() const {
    std::lock_guard lock(server_->mutex);
    return server_->recorded;
}

std::vector<RecordedRequest> LoopbackHub::requestsFor(const std::string& path) const {
    auto all = requests();
    // Matches on the path alone, so requests with any query are included.
    std::erase_if(all, [&](const RecordedRequest& request) { return request.path != path; });
    return all;
}

}  // namespace testsupport
