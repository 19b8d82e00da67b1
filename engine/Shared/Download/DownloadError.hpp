/*
 * One exception type for every failure of the hub client. kind() names the factory that built it,
 * and only the fields that factory takes are filled, while the rest stay empty, zero or null.
 * Instances come only from the static factories, because the constructor is private.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro {

// A failure of the model hub client; what() is the user-facing sentence.
class DownloadError : public std::runtime_error {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const { return kind_; }
    int statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    std::exception_ptr underlying() const { return underlying_; }
    const std::string& snippet() const { return snippet_; }
    const std::string& reason() const { return reason_; }
    double window() const { return window_; }
    const std::string& operation() const { return operation_; }
    const std::string& repo() const { return repo_; }
    const std::vector<std::string>& missing() const { return missing_; }

    // Whole seconds truncated toward zero, as the stall sentences print them;
    // a window outside the 64-bit range prints in "%g" form.
    static std::string wholeSeconds(double seconds);

private:
    // Takes the finished sentence; the factories fill the matching fields afterwards.
    DownloadError(Kind kind, const std::string& description);

    Kind kind_;
    // Set only by rateLimited; 0 for every other kind.
    int statusCode_ = 0;
    // rateLimited's message without the sentence's prefix.
    std::string message_;
    // Set by downloadFailed, modelNotFound, htmlErrorResponse, invalidArtifact and stalled; empty
    // for the other four kinds.
    std::string path_;
    // Null except for downloadFailed.
    std::exception_ptr underlying_;
    std::string snippet_;
    std::string reason_;
    // Seconds; set only by stalled.
    double window_ = 0;
    std::string operation_;
    std::string repo_;
    // modelMissing's names, in the order given.
    std::vector<std::string> missing_;
};

// The description of any thrown error, for messages.
std::string describeError(std::exception_ptr error);

}  // namespace tessaro
