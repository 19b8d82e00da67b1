/*
 * Each factory builds the what() sentence from its arguments and keeps those arguments in the
 * fields of its kind for callers that inspect them. describeError turns any captured exception
 * into text for those sentences.
 */
#include "engine/Shared/Download/DownloadError.hpp"

#include <cstdio>

namespace tessaro {

DownloadError::DownloadError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

std::string DownloadError::wholeSeconds(double seconds) {
    // Every double in [-2^63, 2^63) truncates to a 64-bit integer.
    constexpr double limit = 9223372036854775808.0;
    // 120.9 prints "120" and -0.5 prints "0". NaN, infinities and 1e30 fail the range test and
    // print through "%g", for example "1e+30".
    if (seconds >= -limit && seconds < limit) return std::to_string(static_cast<std::int64_t>(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    // Fields are set after construction because the private constructor takes only the kind and
    // the sentence.
    DownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    error.message_ = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    // underlying may be null, which describes as "no error".
    DownloadError error(Kind::downloadFailed, "Failed to download " + path + ": " + describeError(underlying));
    error.path_ = std::move(path);
    error.underlying_ = underlying;
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(Kind::modelNotFound, "Model file not found: " + path);
    error.path_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                     " (rate limit or server issue): " + snippet);
    error.path_ = std::move(path);
    error.snippet_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(Kind::invalidArtifact,
                        "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    error.path_ = std::move(path);
    error.reason_ = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError error(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                           wholeSeconds(window) + "s); cancelled for retry.");
    error.path_ = std::move(path);
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(Kind::networkDisabled, "Tessaro offline mode: " + operation + " blocked");
    error.operation_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string joined;
    // Joins with ", " and no leading separator, so {"a","b"} gives "a, b"; an empty list leaves
    // the sentence ending in ": ".
    for (std::size_t i = 0; i < missing.size(); ++i) joined += (i == 0 ? "" : ", ") + missing[i];
    DownloadError error(Kind::modelMissing, "Tessaro offline mode: required models missing for " + repo + ": " + joined);
    error.repo_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

std::string describeError(std::exception_ptr error) {
    if (!error) return "no error";
    // Rethrowing is how the stored exception's what() is reached; a thrown object that is not a
    // std::exception becomes "unknown error".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tessaro
