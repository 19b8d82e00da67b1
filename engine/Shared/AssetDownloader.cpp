/*
 * Downloads one remote file to a local path, either buffering the body in memory for a writer
 * callback or streaming it into a private temporary file that a mover callback puts in place.
 * ensure checks for an existing file and for offline mode, creates the parent directories and
 * picks the transfer kind; fetchData returns a body directly. In the streaming path, TemporaryFile
 * owns the descriptor and path, FileSink writes only successful bodies and records the first
 * failure, and streamIntoFile rethrows that failure before any status check. Any non-2xx or
 * non-HTTP answer becomes AssetDownloader::Error.
 */
#include "engine/Shared/AssetDownloader.hpp"

#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/net/DataTransfer.hpp"
#include "platform/net/StreamTask.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::net::HttpRequest;
using platform::net::HttpResponse;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The HTTP status, or -1 for a transfer that ended without an HTTP answer.
int statusOf(const std::optional<HttpResponse>& response) { return response ? response->status : -1; }

// Only http and https answers carry a status; anything else is never read.
void requireHttp(const platform::net::Url& url, const std::string& description) {
    if (url.scheme() != "http" && url.scheme() != "https") {
        throw AssetDownloader::Error::invalidResponse(description, -1);
    }
}

HttpRequest requestFor(const platform::net::Url& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// A private temporary file that is removed when it goes out of scope, unless
// something took it away.
class TemporaryFile {
public:
    TemporaryFile() {
        // mkstemp replaces the trailing XXXXXX and creates and opens the file exclusively.
        std::string pattern = (platform::foundation::Paths::userTemporaryDirectory() / "tessaro-asset-XXXXXX").string();
        fd_ = ::mkstemp(pattern.data());  // mode 0600
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
        path_ = pattern;
    }
    ~TemporaryFile() {
        closeFile();
        std::error_code ignored;
        // Errors are ignored because a mover may already have renamed the file away.
        fs::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        // Resetting to -1 lets both closeFile and the destructor run without closing twice.
        fd_ = -1;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// Writes the body of a 2xx answer into a file descriptor.
class FileSink : public platform::net::StreamDelegate {
public:
    explicit FileSink(int fd) : fd_(fd) {}

    Disposition didReceiveResponse(const HttpResponse& response) override {
        // Bodies of non-2xx answers, such as error pages, are dropped rather than written.
        writing_ = isSuccess(response.status);
        return Disposition::allow;
    }
    void didReceiveData(std::string_view chunk) override {
        if (!writing_ || error) return;
        while (!chunk.empty()) {
            // Loops because write may take only part of the chunk; an interrupted call is retried,
            // and any other failure is stored and cancels the transfer.
            const ssize_t count = ::write(fd_, chunk.data(), chunk.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                error = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "cannot write"));
                task->cancel();
                return;
            }
            chunk.remove_prefix(static_cast<std::size_t>(count));
        }
    }
    void didComplete(const std::optional<HttpResponse>& head, std::exception_ptr failure) override {
        response = head;
        // A stored write failure takes precedence over whatever failure the transfer reports.
        if (!error) error = failure;
    }

    platform::net::StreamTask* task = nullptr;
    std::optional<HttpResponse> response;
    std::exception_ptr error;

private:
    int fd_;
    bool writing_ = false;
};

std::optional<HttpResponse> streamIntoFile(const platform::net::Url& url, int fd,
                                           const platform::net::SessionConfiguration& session, std::stop_token stop) {
    auto sink = std::make_shared<FileSink>(fd);
    {
        // The task and the stop callback live in this inner scope, so the callback is unregistered
        // before the task is destroyed; the sink's pointer to the task is not used after it.
        platform::net::StreamTask task(requestFor(url), session, sink);
        sink->task = &task;
        std::stop_callback onStop(stop, [&task] { task.cancel(); });
        task.resume();
        task.wait();
    }
    // Write or transfer failures are rethrown before the caller looks at the status.
    if (sink->error) std::rethrow_exception(sink->error);
    return sink->response;
}

void transferData(const AssetDownloader::Descriptor& descriptor, const platform::net::SessionConfiguration& session,
                  std::stop_token stop) {
    // The whole body is held in memory before the writer sees it.
    const auto result = platform::net::DataTransfer::run(requestFor(descriptor.remoteURL), session, stop);
    if (!isSuccess(statusOf(result.response))) {
        throw AssetDownloader::Error::invalidResponse(descriptor.description, statusOf(result.response));
    }
    descriptor.transferMode.writer(result.body, descriptor.destinationURL);
}

void transferFile(const AssetDownloader::Descriptor& descriptor, const platform::net::SessionConfiguration& session,
                  std::stop_token stop) {
    TemporaryFile temporary;
    const auto response = streamIntoFile(descriptor.remoteURL, temporary.fd(), session, stop);
    // The descriptor is closed before the status check and the mover, so the mover sees a
    // complete, closed file; on any throw the temporary file is deleted.
    temporary.closeFile();
    if (!isSuccess(statusOf(response))) {
        throw AssetDownloader::Error::invalidResponse(descriptor.description, statusOf(response));
    }
    // If the mover renames the file away, the destructor's removal finds nothing; a copying mover
    // leaves it for the destructor to delete.
    descriptor.transferMode.mover(temporary.path(), descriptor.destinationURL);
}

}  // namespace

AssetDownloader::Error::Error(std::string description, int statusCode)
    : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                         description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

AssetDownloader::Error AssetDownloader::Error::invalidResponse(std::string description, int statusCode) {
    return Error(std::move(description), statusCode);
}

void AssetDownloader::defaultDataWriter(std::string_view bytes, const fs::path& destination) {
    platform::foundation::FileSystem::writeFileAtomically(destination, bytes);
}

void AssetDownloader::defaultFileMover(const fs::path& temporary, const fs::path& destination) {
    std::error_code error;
    // symlink_status lets an existing symbolic link, even a dangling one, be removed itself rather
    // than followed.
    if (fs::exists(fs::symlink_status(destination, error))) fs::remove_all(destination);
    fs::rename(temporary, destination, error);
    // Only a cross-device rename falls through to copying; success returns and any other error is
    // thrown.
    if (error != std::errc::cross_device_link) {
        if (error) throw fs::filesystem_error("cannot move", temporary, destination, error);
        return;
    }
    try {
        fs::copy_file(temporary, destination);
    } catch (...) {
        // A partly copied destination is removed before the copy error propagates.
        fs::remove(destination, error);
        throw;
    }
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const platform::net::SessionConfiguration& session,
                                 const AppLogger& logger, std::stop_token stop) {
    const auto& destination = descriptor.destinationURL;
    std::error_code ignored;
    // An error while checking existence counts as absent, so the download goes ahead.
    if (descriptor.skipIfExists && fs::exists(destination, ignored)) return destination;
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("ensure(" + descriptor.description + ")");
    platform::foundation::FileSystem::createPrivateDirectories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");
    requireHttp(descriptor.remoteURL, descriptor.description);
    if (descriptor.transferMode.kind == TransferMode::Kind::data) {
        transferData(descriptor, session, stop);
    } else {
        transferFile(descriptor, session, stop);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const platform::net::Url& url, const std::string& description,
                                       const platform::net::SessionConfiguration& session, const AppLogger& logger,
                                       std::stop_token stop) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchData(" + description + ")");
    logger.debug("Fetching " + description + " from " + url.redacted());
    requireHttp(url, description);
    auto result = platform::net::DataTransfer::run(requestFor(url), session, stop);
    // Status -1 here means the transfer ended without an HTTP answer.
    if (!isSuccess(statusOf(result.response))) throw Error::invalidResponse(description, statusOf(result.response));
    return std::move(result.body);
}

}  // namespace tessaro
