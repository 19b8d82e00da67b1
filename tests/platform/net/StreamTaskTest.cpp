/*
 * Exercises DataTransfer and StreamTask against local servers: LoopbackHub serves scripted answers
 * and logs requests, FixedAnswerServer sends one raw reply, and LoopbackProxy forwards requests
 * and records their targets. DataTransfer::run is the one-shot path, and its failures surface as
 * UrlError codes that urlErrorCode reads back. StreamTask reports to a StreamDelegate, here
 * Recorder, through response, data and completion callbacks, and starts on resume or runHere. The
 * tests expect cancel, a refused response or a stop request to end a transfer with
 * UrlError::cancelled and one completion. PausedTransfer stalls a body so that cancellation lands
 * mid-transfer.
 */
#include "platform/net/DataTransfer.hpp"
#include "platform/net/StreamTask.hpp"
#include "platform/net/UrlError.hpp"
#include "tests/support/FixedAnswerServer.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/LoopbackProxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using namespace platform::net;
using testsupport::HubAnswer;
using testsupport::LoopbackHub;

namespace {

// The URL is dereferenced without a check, so it must parse.
HttpRequest requestFor(const std::string& url, double timeout = 30) {
    HttpRequest request;
    request.url = *Url::parse(url);
    request.timeout = timeout;
    return request;
}

// Returns 0 when the action does not throw; exceptions other than UrlError propagate.
int urlErrorCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const UrlError& error) {
        return error.code();
    }
    return 0;
}

// Counts completions and cancels itself from the first chunk when asked.
class Recorder : public StreamDelegate {
public:
    // Returning cancel here ends the transfer before any body data is delivered.
    Disposition didReceiveResponse(const HttpResponse& head) override {
        status = head.status;
        return refuse ? Disposition::cancel : Disposition::allow;
    }
    void didReceiveData(std::string_view chunk) override {
        if (onData) onData();
        bytes += chunk.size();
        // The promise is fulfilled on the first chunk only and then dropped, since a second
        // set_value on it would throw.
        if (firstChunk) firstChunk->set_value();
        firstChunk.reset();
    }
    void didComplete(const std::optional<HttpResponse>&, std::exception_ptr failure) override {
        ++completions;
        error = failure;
    }

    bool refuse = false;
    int status = 0;
    std::size_t bytes = 0;
    std::optional<std::promise<void>> firstChunk;
    std::function<void()> onData;
    // Read after wait() or runHere() returns, to check that exactly one completion was reported.
    std::atomic<int> completions{0};
    std::exception_ptr error;
};

}  // namespace

TEST(StreamTaskTest, DataRequestReturnsStatusHeadersAndBody) {
    LoopbackHub hub;
    HubAnswer answer;
    answer.body = "hello";
    answer.etag = "\"abc\"";
    hub.serve("/file", answer);
    const auto result = DataTransfer::run(requestFor(hub.baseUrl() + "/file"), {});
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.body, "hello");
    EXPECT_EQ(result.response->headers.value("etag"), "\"abc\"");
    // expectedContentLength matches the five bytes of "hello".
    EXPECT_EQ(result.response->expectedContentLength, 5);
}

TEST(StreamTaskTest, InformationalHeadAloneIsNoResponse) {
    // A 101 head followed by bytes is never a final response, so the result carries none.
    const testsupport::FixedAnswerServer server("HTTP/1.1 101 Switching Protocols\r\n\r\nxyz");
    const auto result = DataTransfer::run(requestFor(server.baseUrl() + "/file"), {});
    EXPECT_FALSE(result.response);
}

TEST(StreamTaskTest, RedirectKeepsRangeHeadersButDropsCredentialsForAnotherOrigin) {
    LoopbackHub hub;
    LoopbackHub mirror;
    HubAnswer redirect;
    redirect.status = 302;
    redirect.location = mirror.baseUrl() + "/blob";
    hub.serve("/file", redirect);
    HubAnswer sameOrigin;
    sameOrigin.status = 307;
    sameOrigin.location = "/file";
    hub.serve("/start", sameOrigin);
    HubAnswer blob;
    blob.body = "0123456789";
    blob.etag = "\"v\"";
    mirror.serve("/blob", blob);

    // The path is /start, then 307 to /file on the same origin, then 302 to the mirror. The hub
    // sees both of its hops with Authorization, and only the mirror's request loses it.
    auto request = requestFor(hub.baseUrl() + "/start");
    request.headers.set("Authorization", "Bearer secret");
    request.headers.set("Range", "bytes=4-");
    request.headers.set("If-Range", "\"v\"");
    const auto result = DataTransfer::run(request, {});

    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->status, 206);
    // The If-Range tag matches the blob's etag, so the range holds: status 206 and bytes 4 onwards
    // of "0123456789".
    EXPECT_EQ(result.body, "456789");
    EXPECT_EQ(result.response->url.string(), mirror.baseUrl() + "/blob");
    const auto hubRequests = hub.requests();
    ASSERT_EQ(hubRequests.size(), 2u);
    for (const auto& seen : hubRequests) EXPECT_EQ(seen.header("authorization"), "Bearer secret");
    const auto mirrored = mirror.requestsFor("/blob");
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(mirrored[0].header("range"), "bytes=4-");
    EXPECT_EQ(mirrored[0].header("if-range"), "\"v\"");
    EXPECT_FALSE(mirrored[0].header("authorization"));
}

TEST(StreamTaskTest, FailuresMapOntoUrlErrorCodes) {
    LoopbackHub hub;
    HubAnswer dropped;
    dropped.body = std::string(200000, 'x');
    dropped.dropAfter = 1000;
    hub.serve("/dropped", dropped);
    HubAnswer loop;
    loop.status = 302;
    loop.location = "/loop";
    hub.serve("/loop", loop);
    HubAnswer toFile;
    toFile.status = 302;
    toFile.location = "file:///etc/passwd";
    hub.serve("/file-scheme", toFile);

    // The hub is created and destroyed inside the lambda, so its port is expected to refuse
    // connections.
    const int closedPort = [] {
        LoopbackHub gone;
        return gone.port();
    }();
    const std::pair<std::string, int> cases[] = {
        {hub.baseUrl() + "/dropped", UrlError::networkConnectionLost},
        {hub.baseUrl() + "/loop", UrlError::httpTooManyRedirects},
        {hub.baseUrl() + "/file-scheme", UrlError::unsupportedURL},
        {"ftp://127.0.0.1/x", UrlError::unsupportedURL},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", UrlError::cannotConnectToHost},
        {"http://no-such-host.invalid/x", UrlError::cannotFindHost},
    };
    for (const auto& [url, code] : cases) {
        EXPECT_EQ(urlErrorCode([&] { DataTransfer::run(requestFor(url), {}); }), code) << url;
    }
}

// A transfer whose body stops after its first 64 KiB until the hub stops; `arrived` is ready
// once the first chunk has reached the recorder.
struct PausedTransfer {
    // task is declared after hub and built from hub.baseUrl(), so member order matters here. The
    // body serves /paused and arms firstChunk before any resume.
    PausedTransfer() {
        HubAnswer answer;
        answer.generatedSize = 1 << 20;
        answer.pauseAfter = 64 * 1024;
        hub.serve("/paused", answer);
        recorder->firstChunk.emplace();
        arrived = recorder->firstChunk->get_future();
    }

    LoopbackHub hub;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::future<void> arrived;
    StreamTask task{requestFor(hub.baseUrl() + "/paused"), {}, recorder};
};

TEST(StreamTaskTest, CancelFromAnotherThreadCompletesOnceWithCancelled) {
    PausedTransfer paused;
    // The binding follows the member order hub, recorder, arrived, task.
    auto& [hub, recorder, arrived, task] = paused;
    task.resume();
    arrived.wait();
    // Two cancels race, one from each thread, and only one completion may follow.
    std::thread canceller([&task] { task.cancel(); });
    task.cancel();
    canceller.join();
    task.wait();
    EXPECT_EQ(recorder->completions, 1);
    EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(recorder->error); }), UrlError::cancelled);
}

TEST(StreamTaskTest, CancelBeforeResumeAndRefusedResponseEndCancelled) {
    LoopbackHub hub;
    HubAnswer answer;
    answer.body = "body";
    hub.serve("/file", answer);

    auto early = std::make_shared<Recorder>();
    StreamTask cancelledFirst(requestFor(hub.baseUrl() + "/file"), {}, early);
    cancelledFirst.cancel();
    cancelledFirst.resume();
    cancelledFirst.wait();
    EXPECT_EQ(early->completions, 1);
    // Status 0 shows that the delegate never saw a response.
    EXPECT_EQ(early->status, 0);
    EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(early->error); }), UrlError::cancelled);

    auto refusing = std::make_shared<Recorder>();
    refusing->refuse = true;
    StreamTask refused(requestFor(hub.baseUrl() + "/file"), {}, refusing);
    refused.resume();
    refused.wait();
    // The response head arrived and was refused, so no body bytes were counted.
    EXPECT_EQ(refusing->status, 200);
    EXPECT_EQ(refusing->bytes, 0u);
    EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(refusing->error); }), UrlError::cancelled);
}

TEST(StreamTaskTest, IdleTimeoutEndsAStalledTransferButNotASlowOne) {
    LoopbackHub hub;
    HubAnswer paused;
    paused.generatedSize = 100000;
    paused.pauseAfter = 1000;
    hub.serve("/paused", paused);
    HubAnswer slow;  // longer in all than the time-out, but never idle that long
    slow.generatedSize = 8 * 64 * 1024;
    slow.chunkDelayMicroseconds = 300000;
    hub.serve("/slow", slow);

    // /paused goes silent after 1000 bytes and exceeds the 2.0 idle limit. Each gap in /slow is
    // 300000 µs, well inside the limit.
    EXPECT_EQ(urlErrorCode([&] { DataTransfer::run(requestFor(hub.baseUrl() + "/paused", 2.0), {}); }),
              UrlError::timedOut);
    EXPECT_EQ(DataTransfer::run(requestFor(hub.baseUrl() + "/slow", 2.0), {}).body.size(), 8u * 64 * 1024);
}

TEST(StreamTaskTest, ProxyComesOnlyFromTheConfiguration) {
    LoopbackHub hub;
    HubAnswer answer;
    answer.body = "through";
    hub.serve("/file", answer);
    testsupport::LoopbackProxy proxy;

    SessionConfiguration viaProxy;
    viaProxy.httpProxy = ProxyEndpoint{"127.0.0.1", proxy.port()};
    // The proxy receives the absolute target URL.
    EXPECT_EQ(DataTransfer::run(requestFor(hub.baseUrl() + "/file"), viaProxy).body, "through");
    ASSERT_EQ(proxy.forwardedTargets().size(), 1u);
    EXPECT_EQ(proxy.forwardedTargets()[0], hub.baseUrl() + "/file");

    // libcurl would otherwise pick these up by itself.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    // Both variables point at port 1. The transfer still succeeds, and the proxy's count stays at
    // 1, so the environment was ignored.
    EXPECT_EQ(DataTransfer::run(requestFor(hub.baseUrl() + "/file"), {}).body, "through");
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    EXPECT_EQ(proxy.forwardedTargets().size(), 1u);
}

TEST(StreamTaskTest, StopTokenCancelsADataRequest) {
    LoopbackHub hub;
    HubAnswer paused;
    paused.generatedSize = 100000;
    paused.pauseAfter = 10;
    hub.serve("/paused", paused);
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] {
        return urlErrorCode([&] { DataTransfer::run(requestFor(hub.baseUrl() + "/paused"), {}, stop.get_token()); });
    });
    while (hub.requestsFor("/paused").empty()) std::this_thread::yield();
    stop.request_stop();
    EXPECT_EQ(running.get(), UrlError::cancelled);
}

TEST(StreamTaskTest, TransfersOneAfterAnotherShareAConnection) {
    LoopbackHub hub;
    HubAnswer answer;
    answer.body = "same";
    hub.serve("/a", answer);
    hub.serve("/b", answer);
    EXPECT_EQ(DataTransfer::run(requestFor(hub.baseUrl() + "/a"), {}).body, "same");
    EXPECT_EQ(DataTransfer::run(requestFor(hub.baseUrl() + "/b"), {}).body, "same");
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The same client-side port for both requests shows one connection was reused.
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

TEST(StreamTaskTest, RunHereDeliversOnTheCallingThreadAndCancelStillEndsIt) {
    PausedTransfer paused;
    auto& [hub, recorder, arrived, task] = paused;
    // Cancels from another thread once the first chunk has arrived, ending runHere's loop on this
    // thread.
    std::thread canceller([&] {
        arrived.wait();
        task.cancel();
    });
    const auto caller = std::this_thread::get_id();
    // Every data callback must run on the thread that called runHere.
    recorder->onData = [&] { EXPECT_EQ(std::this_thread::get_id(), caller); };
    task.runHere();
    canceller.join();
    EXPECT_EQ(recorder->completions, 1);
    EXPECT_GT(recorder->bytes, 0u);
    EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(recorder->error); }), UrlError::cancelled);
}
