/*
 * Downloads hub files with retries. fetchData reads a small body into memory, and download streams
 * to a partial file that later attempts resume. A sidecar ".etag" file beside the partial file
 * holds the server's validator, which goes back as If-Range together with a Range header. Each
 * attempt checks the rate-limit statuses and rejects HTML, empty, wrongly sized or wrongly hashed
 * results, clearing the partial file and sidecar when their bytes cannot be trusted. When a
 * SHA-256 is expected, a BackgroundDigest hashes the resumed prefix and then each streamed chunk.
 */
#include "engine/Shared/Download/FileDownloader.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/BackgroundDigest.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/PartialFileReader.hpp"
#include "engine/Shared/Download/StreamingDownloadDelegate.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/net/DataTransfer.hpp"
#include "platform/net/DomainError.hpp"
#include "platform/text/UnicodeText.hpp"

#include <stdexcept>
#include <system_error>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::crypto::Digest;
using platform::net::HttpResponse;
using platform::text::UnicodeText;

// Seconds given to authorizedRequest for fetchData's request.
constexpr double fetchTimeout = 1800;

// A function-local static, built on first use and shared by both retry loops.
const AppLogger& logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Wraps a failing status as a domain error, so downloadFailed has an underlying exception to
// describe; 404 reads "(HTTP error 404.)".
std::exception_ptr httpError(int status) {
    return std::make_exception_ptr(platform::net::DomainError(
        "HTTP", status, "The operation couldn\u2019t be completed. (HTTP error " + std::to_string(status) + ".)"));
}

// A rate-limit failure, carrying the server's wait when it gave one.
[[noreturn]] void throwRateLimited(const HttpResponse& response, const std::string& message) {
    auto error = DownloadError::rateLimited(response.status, message);
    // With a Retry-After wait, the error travels inside RetryAfterHint so the wait reaches
    // RetryPolicy; without one, the error is thrown bare.
    if (const auto wait = HFClient::retryAfter(response)) {
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *wait);
    }
    throw error;
}

std::optional<std::string> htmlContentType(const HttpResponse& response) {
    const auto type = response.headers.value("Content-Type");
    // The match is case-insensitive and anywhere in the header, so "Text/HTML; charset=utf-8"
    // counts; the lowered value goes into the error sentence.
    if (!type || lowered(*type).find("text/html") == std::string::npos) return std::nullopt;
    return lowered(*type);
}

// "x.partial" gives "x.partial.etag".
fs::path sidecarOf(const fs::path& partialFile) { return fs::path(partialFile.string() + ".etag"); }

// Its text goes to the hub as If-Range, so it is read as the partial file is:
// a symbolic link in its place is std::system_error (ELOOP).
std::optional<std::string> readSidecar(const fs::path& sidecar) {
    const auto file = PartialFileReader::open(sidecar);
    if (!file) return std::nullopt;
    // The whole sidecar is read. A missing sidecar gives nullopt, which the attempt treats as no
    // validator.
    return file->head(static_cast<std::size_t>(file->size()));
}

// A stored validator that may not go into a header (a server sent control
// characters in it) can never resume the file, so it counts as none.
bool canSendBack(const std::string& validator) {
    try {
        // The headers object is discarded; it is used only because setting a value it refuses
        // throws std::invalid_argument.
        platform::net::HttpHeaders().set("If-Range", validator);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

void updateSidecar(const fs::path& sidecar, const HttpResponse& response) {
    // A 206 continues the file whose validator is already stored, and a failed response says
    // nothing about the file, so both leave the sidecar as it is.
    if (response.status == 206 || !isSuccess(response.status)) return;
    try {
        if (const auto validator = FileDownloader::resumeValidator(response)) {
            // Not synced: a sidecar lost in a crash only restarts its file.
            platform::foundation::FileSystem::writeFileAtomicallyWithoutSync(sidecar, *validator);
        } else {
            // With neither validator, an older sidecar goes so it cannot be paired with the new
            // bytes.
            removeQuietly(sidecar);
        }
    } catch (const std::system_error&) {
        // A missing validator only costs a fresh start next time.
    }
}

constexpr auto sha256 = Digest::Hasher::Algorithm::sha256;

// The digest of the partial file's first `size` bytes; nullopt when they cannot be read.
std::optional<Digest::Hasher> digestOfPrefix(const PartialFileReader& partialFile, std::int64_t size) {
    Digest::Hasher hasher(sha256);
    try {
        // A read failure gives nullopt, which makes the attempt discard the partial file rather
        // than resume without a digest.
        partialFile.hashPrefix(hasher, size);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return hasher;
}

void checkDigest(const std::string& actual, const std::string& expected, const std::string& path) {
    // Only the expected value is lowered, so an upper-case expected hash still matches the
    // lower-case hex from finish.
    if (actual != lowered(expected)) {
        throw DownloadError::invalidArtifact(path, "SHA-256 mismatch (expected " + lowered(expected) + ", got " +
                                                       actual + ")");
    }
}

}  // namespace

std::string FileDownloader::fetchData(const platform::net::Url& url, const std::string& description,
                                      int maxAttempts, double minBackoff,
                                      const std::optional<platform::net::SessionConfiguration>& configuration,
                                      std::stop_token stop, const RetryPolicy::Sleeper& sleep) {
    // Built once and reused by every attempt.
    const auto request = HFClient::authorizedRequest(url, fetchTimeout);
    const auto& session = configuration ? *configuration : HFClient::session();
    return RetryPolicy::withRetry(
        description, maxAttempts, minBackoff, logger(),
        [&](int) {
            // Checked on every attempt, so switching to offline mode stops the next try.
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
            auto [answer, body] = platform::net::DataTransfer::run(request, session, stop);
            // A missing HTTP response counts as invalidResponse.
            if (!answer) throw DownloadError::invalidResponse();
            const HttpResponse& response = *answer;
            // 429 and 503 both count as rate limits and are checked before the generic status
            // check.
            if (response.status == 429 || response.status == 503) {
                throwRateLimited(response, "Rate limited while fetching " + description + " (HTTP " +
                                               std::to_string(response.status) + ")");
            }
            if (!isSuccess(response.status)) {
                throw DownloadError::downloadFailed(description, httpError(response.status));
            }
            // After the status, the checks run in order: Content-Type, empty body, then a body
            // that looks like HTML; each rejection is an invalidArtifact.
            if (const auto type = htmlContentType(response)) {
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + *type);
            }
            if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
            if (HFClient::looksLikeHTML(body)) {
                throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
            }
            return body;
        },
        stop, sleep);
}

fs::path FileDownloader::download(const platform::net::HttpRequest& request, const std::string& path,
                                  std::int64_t expectedSize, const std::optional<fs::path>& partialFile,
                                  const ByteProgressCallback& onProgress, int maxAttempts, double minBackoff,
                                  const DownloadConfig& config,
                                  const std::optional<platform::net::SessionConfiguration>& configuration,
                                  std::stop_token stop, const RetryPolicy::Sleeper& sleep,
                                  const std::optional<std::string>& expectedSHA256) {
    // Without a caller path, a random name under the user's temporary directory is chosen once, so
    // every attempt resumes the same file.
    const fs::path partial =
        partialFile ? *partialFile
                    : platform::foundation::Paths::userTemporaryDirectory() /
                          (platform::foundation::Uuid::random().string() + ".partial");
    const auto& session = configuration ? *configuration : HFClient::session();
    return RetryPolicy::withRetry(
        path, maxAttempts, minBackoff, logger(),
        [&](int attempt) {
            // attempt is used only in the resume log line.
            return downloadAttempt(request, path, expectedSize, partial, onProgress, attempt, config, session, stop,
                                   expectedSHA256);
        },
        stop, sleep);
}

fs::path FileDownloader::downloadAttempt(const platform::net::HttpRequest& request, const std::string& path,
                                         std::int64_t expectedSize, const fs::path& partialFile,
                                         const ByteProgressCallback& onProgress, int attempt,
                                         const DownloadConfig& config,
                                         const platform::net::SessionConfiguration& configuration,
                                         std::stop_token stop,
                                         const std::optional<std::string>& expectedSHA256) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
    auto ranged = request;
    const fs::path sidecar = sidecarOf(partialFile);
    auto existing = PartialFileReader::open(partialFile);
    // No partial file that opens means size 0 and nothing to resume.
    const std::int64_t size = existing ? existing->size() : 0;
    std::int64_t offset = 0;
    std::optional<Digest::Hasher> resumedDigest;
    const auto stored = readSidecar(sidecar);
    // Without a sidecar, or with one that is not valid UTF-8, bytes already present cannot be
    // matched to a server version, so they go.
    if (!stored || !UnicodeText::isValidUtf8(*stored)) {
        if (size > 0) clearPartialDownload(partialFile);
    } else if (size > 0) {
        const std::string validator(UnicodeText::trimWhitespaceAndNewlines(*stored));
        const bool usable = !validator.empty() && canSendBack(validator);
        // An expectedSize below 1 means the size is unknown, so any partial file may resume. With
        // a known size only a shorter file does: 400 of 1000 bytes sends "bytes=400-".
        const bool resumable = expectedSize < 1 || size < expectedSize;
        // The prefix is hashed now, so a resumed transfer continues from this digest.
        if (usable && expectedSHA256) resumedDigest = digestOfPrefix(*existing, size);
        // An unusable validator, or an unreadable prefix when a digest is required, means a fresh
        // start.
        if (!usable || (expectedSHA256 && !resumedDigest)) {
            clearPartialDownload(partialFile);
        } else if (resumable) {
            ranged.headers.set("Range", "bytes=" + std::to_string(size) + "-");
            // Under If-Range the server sends the whole file with 200 when the validator no longer
            // matches, instead of a range of changed content.
            ranged.headers.set("If-Range", validator);
            logger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                          std::to_string(attempt) + ")");
            offset = size;
        } else {
            // A partial file already at the expected size may be complete. It is validated,
            // checked against the prefix digest when a hash is expected, and returned without any
            // request.
            try {
                validateDownloadedArtifact(partialFile, std::nullopt, path, expectedSize);
                if (expectedSHA256) checkDigest(resumedDigest->finish(), *expectedSHA256, path);
                removeQuietly(sidecar);
                return partialFile;
            } catch (const DownloadError&) {
                // A failed check discards the file and falls through to a full download within
                // this same attempt; the reset keeps a later 206 from reusing the old digest.
                clearPartialDownload(partialFile);
                resumedDigest.reset();
            }
        }
    }
    // The reader is released before the transfer writes to the same file.
    existing.reset();

    // The digest of what the partial file holds: its resumed bytes, then each new chunk.
    std::optional<BackgroundDigest> digest;
    // Where no sidecar was, a full response's validator waits for its first chunk: a body that
    // comes whole in it leaves nothing to resume, and a small file then costs no sidecar.
    std::optional<HttpResponse> unwrittenSidecar;
    // The settings hand the transfer the partial file, the resume offset, the stall limits, the
    // progress callback and the two callbacks below.
    StreamingDownloadDelegate::Settings settings{
        partialFile, offset, path, config.minStallBytes, config.stallWindow, onProgress,
        [&](const HttpResponse& head) {
            // With no stored sidecar and a full response of known length, the validator waits for
            // the first chunk. Every other head goes to updateSidecar, which ignores 206 and
            // failures.
            if (!stored && head.status != 206 && isSuccess(head.status) && head.expectedContentLength > 0) {
                unwrittenSidecar = head;
            } else {
                updateSidecar(sidecar, head);
            }
            if (expectedSHA256 && isSuccess(head.status)) {
                // A 206 starts from a copy of the resumed prefix digest; a 200 sends the whole
                // file, so it starts from an empty hasher.
                digest.emplace(head.status == 206 && resumedDigest ? *resumedDigest : Digest::Hasher(sha256));
            }
        },
        [&](std::string_view chunk) {
            if (unwrittenSidecar) {
                const auto length = static_cast<std::int64_t>(chunk.size());
                // A first chunk shorter than the announced length means more bytes are coming, so
                // the validator is written. For example, 64 KiB of a 10 MiB body writes it, while
                // a 2 KiB body arriving whole does not.
                if (length < unwrittenSidecar->expectedContentLength) updateSidecar(sidecar, *unwrittenSidecar);
                unwrittenSidecar.reset();
            }
            if (digest) digest->update(chunk);
        }};
    HttpResponse response;
    try {
        response = StreamingDownloadDelegate::transfer(ranged, std::move(settings), configuration, stop);
    } catch (const DownloadError& error) {
        // A 206 that starts elsewhere than the partial file ends must never be appended.
        if (error.kind() == DownloadError::Kind::invalidArtifact) clearPartialDownload(partialFile);
        throw;
    }
    // Rate limits are checked after the transfer and leave the partial file in place for the next
    // attempt.
    if (response.status == 429 || response.status == 503) {
        throwRateLimited(response,
                         "Rate limited while downloading " + path + " (HTTP " + std::to_string(response.status) + ")");
    }
    // A 416 means the requested range no longer fits the server's file, so the bytes are discarded
    // before the attempt fails.
    if (response.status == 416) {
        clearPartialDownload(partialFile);
        throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
    }
    if (!isSuccess(response.status)) throw DownloadError::downloadFailed(path, httpError(response.status));
    try {
        // Passing the response adds the Content-Type check to the size and HTML checks. digest is
        // set whenever a hash is expected and the head succeeded, which holds here after the
        // status check.
        validateDownloadedArtifact(partialFile, response, path, expectedSize);
        if (expectedSHA256) checkDigest(digest->finish(), *expectedSHA256, path);
    } catch (const DownloadError&) {
        clearPartialDownload(partialFile);
        throw;
    }
    // The finished file no longer needs a validator; the caller takes the returned path.
    removeQuietly(sidecar);
    return partialFile;
}

// Throws invalidArtifact for an HTML content type (when a response is given), a missing or empty
// file, a first 512 bytes that look like HTML, or a size other than a known expected one.
void FileDownloader::validateDownloadedArtifact(const fs::path& file, const std::optional<HttpResponse>& response,
                                                const std::string& path, std::int64_t expectedSize) {
    if (response) {
        if (const auto type = htmlContentType(*response)) {
            throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + *type);
        }
    }
    const auto finished = PartialFileReader::open(file);
    const std::int64_t size = finished ? finished->size() : 0;
    if (size == 0) throw DownloadError::invalidArtifact(path, "empty file");
    if (HFClient::looksLikeHTML(finished->head(512))) {
        throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    if (expectedSize >= 1 && size != expectedSize) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
}

std::optional<std::string> FileDownloader::resumeValidator(const HttpResponse& response) {
    // A weak ETag (starting "W/") cannot validate a byte range, so Last-Modified is used instead;
    // the result is nullopt when both are absent.
    if (auto etag = response.headers.value("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
    return response.headers.value("Last-Modified");
}

// Both files go, ignoring failures, so no later attempt resumes bytes under a stale validator.
void FileDownloader::clearPartialDownload(const fs::path& partialFile) {
    removeQuietly(partialFile);
    removeQuietly(sidecarOf(partialFile));
}

}  // namespace tessaro
