#pragma once

#include "engine/Shared/Download/DownloadConfig.hpp"
#include "engine/Shared/Download/ProgressReporter.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "platform/net/HttpRequest.hpp"
#include "platform/net/HttpResponse.hpp"
#include "platform/net/SessionConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace tessaro {

// Moves single files from the model hub to the machine, resuming partial
// files and checking what arrived.
class FileDownloader {
public:
    // A small file, fetched into memory and checked.
    static std::string fetchData(const platform::net::Url& url, const std::string& description, int maxAttempts,
                                 double minBackoff,
                                 const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
                                 std::stop_token stop = {}, const RetryPolicy::Sleeper& sleep = &RetryPolicy::taskSleep);

    // Streams a file of any size into its partial file (`partialFile`, else a
    // new file in the user's temporary folder) and returns that file once it
    // passed its checks; the caller moves it into place. With
    // `expectedSHA256`, the bytes (a resumed file's earlier ones included) are
    // hashed as they arrive, and a file of another digest is removed and
    // fails the attempt like a size mismatch. A symbolic link in the partial
    // file's place is refused with std::system_error before it is read.
    static std::filesystem::path download(
        const platform::net::HttpRequest& request, const std::string& path, std::int64_t expectedSize,
        const std::optional<std::filesystem::path>& partialFile, const ByteProgressCallback& onProgress,
        int maxAttempts, double minBackoff, const DownloadConfig& config,
        const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
        std::stop_token stop = {}, const RetryPolicy::Sleeper& sleep = &RetryPolicy::taskSleep,
        const std::optional<std::string>& expectedSHA256 = std::nullopt);

    // Throws DownloadError::invalidArtifact when the file is markup, empty or
    // of another size than expected (when `expectedSize` is at least 1), and
    // std::system_error when a symbolic link stands in its place.
    static void validateDownloadedArtifact(const std::filesystem::path& file,
                                           const std::optional<platform::net::HttpResponse>& response,
                                           const std::string& path, std::int64_t expectedSize);
    // The entity tag unless weak, else "Last-Modified".
    static std::optional<std::string> resumeValidator(const platform::net::HttpResponse& response);
    // Removes the partial file and its ".etag" sidecar.
    static void clearPartialDownload(const std::filesystem::path& partialFile);

private:
    static std::filesystem::path downloadAttempt(const platform::net::HttpRequest& request, const std::string& path,
                                                 std::int64_t expectedSize, const std::filesystem::path& partialFile,
                                                 const ByteProgressCallback& onProgress, int attempt,
                                                 const DownloadConfig& config,
                                                 const platform::net::SessionConfiguration& configuration,
                                                 std::stop_token stop,
                                                 const std::optional<std::string>& expectedSHA256);
};

}  // namespace tessaro
