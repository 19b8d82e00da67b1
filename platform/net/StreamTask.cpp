/*
 * Runs one HTTP GET through libcurl's multi interface and follows redirects itself instead of
 * letting libcurl do it. run loops over hops. For each hop, perform leases handles from the
 * connection pool, configures them and pumps them until the transfer finishes, is cancelled or
 * sits idle too long. The header and body callbacks write into the shared Hop and pass the final
 * head and the body chunks to the delegate. cancel sets an atomic flag that the callbacks and the
 * pump loop check, and wakes the multi handle published under multiMutex; run calls didComplete
 * once, after the last hop.
 */
#include "platform/net/StreamTask.hpp"

#include "platform/net/ConnectionPool.hpp"
#include "platform/net/UrlError.hpp"

#include <curl/curl.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform::net {
namespace {

// run fails when redirects > 16, so hops 0 through 16 are performed; a 17th redirect gives
// httpTooManyRedirects.
constexpr int maximumRedirects = 16;
constexpr long receiveBufferSize = 512 * 1024;
// Used whenever request.timeout is zero or negative, both for the idle limit in perform and for
// the connect time-out in configure.
constexpr double defaultTimeout = 60.0;

// perform sets CURLE_ABORTED_BY_CALLBACK itself on cancel, and libcurl reports CURLE_WRITE_ERROR
// when onHeader or onBody returns 0, so both mean cancellation. Any code not listed becomes
// unknown.
UrlError::Code codeFor(CURLcode result) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT: return UrlError::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST: return UrlError::cannotFindHost;
        case CURLE_COULDNT_RESOLVE_PROXY: return UrlError::dnsLookupFailed;
        case CURLE_COULDNT_CONNECT: return UrlError::cannotConnectToHost;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return UrlError::networkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return UrlError::secureConnectionFailed;
        case CURLE_URL_MALFORMAT: return UrlError::badURL;
        case CURLE_UNSUPPORTED_PROTOCOL: return UrlError::unsupportedURL;
        case CURLE_TOO_MANY_REDIRECTS: return UrlError::httpTooManyRedirects;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR: return UrlError::cancelled;
        default: return UrlError::unknown;
    }
}

bool isHttpScheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

int effectivePort(const Url& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); }

bool sameOrigin(const Url& a, const Url& b) {
    return a.scheme() == b.scheme() && HttpHeaders::equalNames(a.host(), b.host()) &&
           effectivePort(a) == effectivePort(b);
}

bool mayCarryCredentials(const Url& origin, const Url& url) {
    if (!sameOrigin(origin, url)) return false;
    return url.scheme() == "https" || url.isLoopback();
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Gives -1 for an absent, non-numeric, negative or partly numeric value. For "12abc", from_chars
// stops at 'a', end differs from the string's end, and the result is -1; "42" gives 42.
std::int64_t contentLength(const HttpHeaders& headers) {
    const auto value = headers.value("Content-Length");
    if (!value) return -1;
    std::int64_t length = -1;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size() || length < 0) return -1;
    return length;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

// cancel touches only cancelled and, under multiMutex, multi. These are the fields another thread
// may reach while run is going.
struct StreamTask::Impl {
    HttpRequest request;
    SessionConfiguration configuration;
    std::shared_ptr<StreamDelegate> delegate;
    std::atomic<bool> cancelled{false};
    std::mutex multiMutex;
    CURLM* multi = nullptr;
    std::thread worker;

    // One hop of the redirect chain.
    struct Hop {
        Impl* impl = nullptr;
        Url url;
        int status = 0;
        HttpHeaders headers;
        bool redirecting = false;
        bool refusedByDelegate = false;
        std::optional<HttpResponse> response;
        std::chrono::steady_clock::time_point lastProgress;
    };

    void run();
    std::exception_ptr perform(Hop& hop, const HttpHeaders& headers);
    void configure(CURL* easy, Hop& hop, curl_slist* headerList);
    static size_t onHeader(char* buffer, size_t size, size_t count, void* context);
    static size_t onBody(char* buffer, size_t size, size_t count, void* context);
};

StreamTask::StreamTask(HttpRequest request, SessionConfiguration configuration, std::shared_ptr<StreamDelegate> delegate)
    : impl_(std::make_unique<Impl>()) {
    // Checks every header by setting it into a copy that is then thrown away. A bad name or value
    // throws std::invalid_argument from the constructor before anything is stored; the request
    // itself keeps its headers as given.
    HttpHeaders checked;
    for (const auto& [name, value] : request.headers.fields()) checked.set(name, value);
    impl_->request = std::move(request);
    impl_->configuration = std::move(configuration);
    impl_->delegate = std::move(delegate);
}

StreamTask::~StreamTask() {
    // Cancels first so a running worker leaves its loop at its next check, then joins. The worker
    // holds the raw Impl pointer, so it must end before impl_ is destroyed.
    cancel();
    wait();
}

void StreamTask::resume() {
    // Does nothing while an unjoined worker exists.
    if (impl_->worker.joinable()) return;
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

void StreamTask::runHere() {
    // Does nothing once resume has started a worker, so the transfer never runs on two threads.
    if (impl_->worker.joinable()) return;
    impl_->run();
}

void StreamTask::cancel() {
    impl_->cancelled = true;
    // The flag is set before the lock is taken, so even while multi is null (before the first hop
    // or between hops) the next check of cancelled stops the transfer. The wakeup only cuts short
    // a curl_multi_poll that is in progress.
    std::lock_guard lock(impl_->multiMutex);
    if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

void StreamTask::wait() {
    if (impl_->worker.joinable()) impl_->worker.join();
}

void StreamTask::Impl::run() {
    // origin stays the first URL for the whole chain. headers is a working copy, so once
    // Authorization is removed it stays removed for every later hop, even one that returns to the
    // origin.
    const Url origin = request.url;
    HttpHeaders headers = request.headers;
    Hop hop;
    hop.impl = this;
    hop.url = request.url;
    std::exception_ptr error;
    for (int redirects = 0;; ++redirects) {
        // Checked on every hop because a redirect may name any scheme that Url::parse accepts.
        if (!isHttpScheme(hop.url)) {
            error = std::make_exception_ptr(UrlError(UrlError::unsupportedURL, hop.url.scheme()));
            break;
        }
        if (redirects > maximumRedirects) {
            error = std::make_exception_ptr(UrlError(UrlError::httpTooManyRedirects));
            break;
        }
        if (!mayCarryCredentials(origin, hop.url)) headers.remove("Authorization");
        error = perform(hop, headers);
        if (error || !hop.redirecting) break;
    }
    // Reached on every way out of the loop, so this is the one didComplete call. hop.response is
    // set only if some hop delivered a final head.
    delegate->didComplete(hop.response, error);
}

std::exception_ptr StreamTask::Impl::perform(Hop& hop, const HttpHeaders& headers) {
    if (cancelled) return std::make_exception_ptr(UrlError(UrlError::cancelled));
    HeaderList headerList(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : headers.fields()) {
        // A field with an empty value goes out as "Name;", which is libcurl's form for sending a
        // header with no value; "Name:" would make libcurl drop the header.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
    }
    // Clears what the previous hop left behind, so a redirect hop's status, headers and
    // redirecting flag never carry into the next hop.
    hop.status = 0;
    hop.headers = {};
    hop.redirecting = false;
    // Declared after the header list: the handles forget it as they go back.
    const auto lease = ConnectionPool::shared().take();
    CURL* const easy = lease.easy();
    CURLM* const handle = lease.multi();
    configure(easy, hop, headerList.get());
    curl_multi_add_handle(handle, easy);
    {
        // Published only after the easy handle has been added, so a wakeup from cancel reaches a
        // multi handle that carries this transfer.
        std::lock_guard lock(multiMutex);
        multi = handle;
    }
    // Example: a timeout of 0 falls back to 60 s and gives 60000 ms; a timeout of 2.5 gives 2500
    // ms.
    const auto idleLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(request.timeout > 0 ? request.timeout : defaultTimeout));
    hop.lastProgress = std::chrono::steady_clock::now();
    CURLcode result = CURLE_OK;
    for (;;) {
        if (cancelled) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // onHeader and onBody move lastProgress forward, so this measures the time since the last
        // head line or body chunk, not since the start.
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                hop.lastProgress);
        if (idle >= idleLimit) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        int running = 0;
        curl_multi_perform(handle, &running);
        // The transfer has finished and its result comes from the multi message. A missing message
        // is treated as an empty reply.
        if (running == 0) {
            int queued = 0;
            const CURLMsg* message = curl_multi_info_read(handle, &queued);
            result = message ? message->data.result : CURLE_GOT_NOTHING;
            break;
        }
        // Waits at most 1 s and never past the idle deadline. With a 60000 ms limit and 59500 ms
        // idle, wait is min(1000, 501) = 501 ms; the +1 lets the next pass see idle >= idleLimit.
        const auto wait = std::min<std::chrono::milliseconds::rep>(1000, (idleLimit - idle).count() + 1);
        curl_multi_poll(handle, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    {
        // multi is withdrawn under the lock before the easy handle is removed, so cancel never
        // wakes this multi handle once the transfer is leaving it.
        std::lock_guard lock(multiMutex);
        multi = nullptr;
    }
    curl_multi_remove_handle(handle, easy);

    // Cancellation and a refusal by the delegate take precedence over libcurl's code, which for
    // them is the forced CURLE_ABORTED_BY_CALLBACK or CURLE_WRITE_ERROR.
    if (cancelled || hop.refusedByDelegate) return std::make_exception_ptr(UrlError(UrlError::cancelled));
    if (result != CURLE_OK) {
        return std::make_exception_ptr(UrlError(codeFor(result), curl_easy_strerror(result)));
    }
    // Even with FOLLOWLOCATION off, libcurl resolves the Location value against the current URL
    // and exposes it as CURLINFO_REDIRECT_URL. It is read here, while the lease still holds the
    // handle.
    if (hop.redirecting) {
        char* target = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
        auto next = target ? Url::parse(target) : std::nullopt;
        if (!next) return std::make_exception_ptr(UrlError(UrlError::badURL, "redirect target"));
        hop.url = *next;
    }
    return nullptr;
}

void StreamTask::Impl::configure(CURL* easy, Hop& hop, curl_slist* headerList) {
    // Same fallback as the idle limit, so the default connect time-out is 60000 ms.
    const double timeout = request.timeout > 0 ? request.timeout : defaultTimeout;
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.string().c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // libcurl itself refuses other schemes as well, in line with run's isHttpScheme check.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // run follows redirects itself, so each hop gets its own Authorization decision and the chain
    // stays under maximumRedirects.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // The proxy is chosen from the hop's scheme, so a redirect from http to https can switch
    // proxies. With no proxy configured, the empty string means no proxy at all.
    const auto& proxy = hop.url.scheme() == "https" ? configuration.httpsProxy : configuration.httpProxy;
    const std::string proxyText = proxy ? "http://" + proxy->host + ":" + std::to_string(proxy->port) : "";
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyText.c_str());  // "" also stops libcurl reading the environment
    // An empty no-proxy list leaves no host out of the chosen proxy.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    // Both callbacks get the Hop, which outlives the transfer because perform removes the easy
    // handle before it returns.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
}

size_t StreamTask::Impl::onHeader(char* buffer, size_t size, size_t count, void* context) {
    auto& hop = *static_cast<Hop*>(context);
    const size_t length = size * count;
    const std::string_view line(buffer, length);
    // Returning 0 makes libcurl abort with CURLE_WRITE_ERROR, which codeFor maps to cancelled.
    if (hop.impl->cancelled) return 0;
    hop.lastProgress = std::chrono::steady_clock::now();
    // Each status line starts a new head, since 1xx interim heads come before the final one. For
    // "HTTP/1.1 200 OK" the space is at index 8, and from_chars reads 200 and stops at the next
    // space.
    if (line.rfind("HTTP/", 0) == 0) {
        hop.headers = {};
        const auto space = line.find(' ');
        hop.status = 0;
        if (space != std::string_view::npos) {
            std::from_chars(line.data() + space + 1, line.data() + line.size(), hop.status);
        }
        return length;
    }
    // A header line is split at its first colon and both sides are trimmed, so "Content-Length:
    // 42\r\n" is stored as ("Content-Length", "42"). A non-blank line without a colon is dropped.
    if (!trim(line).empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            hop.headers.append(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        }
        return length;
    }
    // The blank line that ends a head.
    if (hop.status >= 100 && hop.status < 200) return length;
    // A 3xx with no Location goes to the delegate as a final response instead of being followed.
    if (hop.status >= 300 && hop.status < 400 && hop.headers.contains("Location")) {
        hop.redirecting = true;
        return length;
    }
    // Only the final head reaches the delegate. It is kept in hop.response for didComplete even if
    // the delegate then cancels.
    HttpResponse response{hop.status, hop.headers, hop.url, contentLength(hop.headers)};
    hop.response = response;
    if (hop.impl->delegate->didReceiveResponse(response) == StreamDelegate::Disposition::cancel) {
        hop.refusedByDelegate = true;
        return 0;
    }
    return length;
}

size_t StreamTask::Impl::onBody(char* buffer, size_t size, size_t count, void* context) {
    auto& hop = *static_cast<Hop*>(context);
    const size_t length = size * count;
    if (hop.impl->cancelled) return 0;
    hop.lastProgress = std::chrono::steady_clock::now();
    // Bodies of redirect responses are read and thrown away, not forwarded, but they still count
    // as progress.
    if (hop.redirecting) return length;
    hop.impl->delegate->didReceiveData(std::string_view(buffer, length));
    return length;
}

}  // namespace platform::net
