#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/PartialFileWriter.hpp"
#include "engine/Shared/Download/ProgressReporter.hpp"
#include "engine/Shared/Download/WatchdogQueue.hpp"
#include "platform/net/StreamTask.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tessaro {

// Moves the body of one GET into a partial file as it arrives, and cancels the
// transfer when a stall window passes with too few new bytes.
class StreamingDownloadDelegate : public platform::net::StreamDelegate,
                                  public std::enable_shared_from_this<StreamingDownloadDelegate> {
public:
    using ResponseCallback = std::function<void(const platform::net::HttpResponse&)>;
    // Every body chunk of a 2xx answer, in order, as it goes to the file.
    using DataCallback = std::function<void(std::string_view)>;

    struct Settings {
        std::filesystem::path destination;
        std::int64_t resumeOffset = 0;
        std::string path;  // in the repository, for messages
        std::int64_t minStallBytes = 0;
        double stallWindow = 0;
        ByteProgressCallback onProgress;
        ResponseCallback onResponse;
        DataCallback onData;
    };

    // Runs one transfer and returns its response without judging the status.
    // Throws DownloadError::stalled, a file error, the transfer's UrlError,
    // CancellationError when `stop` was requested before it started, or
    // DownloadError::invalidArtifact when a 206 starts elsewhere than the
    // resume offset (the partial file is then left for the caller to clear).
    static platform::net::HttpResponse transfer(const platform::net::HttpRequest& request, Settings settings,
                                                const platform::net::SessionConfiguration& configuration,
                                                std::stop_token stop);

    explicit StreamingDownloadDelegate(Settings settings);
    ~StreamingDownloadDelegate() override;

    void attach(std::promise<platform::net::HttpResponse> continuation,
                std::shared_ptr<platform::net::StreamTask> task);
    void checkStall();
    void cancelFromCaller();

    Disposition didReceiveResponse(const platform::net::HttpResponse& response) override;
    void didReceiveData(std::string_view chunk) override;
    void didComplete(const std::optional<platform::net::HttpResponse>& response, std::exception_ptr error) override;

private:
    struct State {
        std::optional<std::promise<platform::net::HttpResponse>> continuation;
        std::shared_ptr<platform::net::StreamTask> task;
        bool receiving = false;  // a 2xx head arrived and its file is open
        std::int64_t bytesWritten = 0;  // received and handed to the writer
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        bool finished = false;
        std::optional<WatchdogQueue::TimerId> watchdog;
        std::int64_t bytesAtWindowStart = 0;
        bool stalled = false;
        bool cancelled = false;
    };

    void startWatchdog();
    int openPartialFile(bool append);
    void cancelAfterWriteError(std::exception_ptr error);
    std::exception_ptr checkResumedRange(const platform::net::HttpResponse& response) const;
    static std::int64_t expectedTotal(const platform::net::HttpResponse& response, std::int64_t base);

    const Settings settings_;
    const AppLogger logger_{"DownloadUtils"};
    // Used on the transfer's thread only, outside the lock: it may wait for the disk.
    std::unique_ptr<PartialFileWriter> writer_;
    std::mutex mutex_;
    State state_;
};

}  // namespace tessaro
