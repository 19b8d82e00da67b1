/*
 * Drives FileDownloader::download against local loopback servers, checking both the bytes left in
 * the partial file and the requests each server saw. A download writes to model.bin.partial and
 * keeps the response's validator in a sidecar beside it. A later call turns those two into Range
 * and If-Range to resume, and success or a refused body removes the sidecar. The cases cover
 * resume decisions, body and status checks, retry waits, stalls and cancellation, refusal of
 * symbolic links, the token across a redirect, a proxy, and fetchData, which returns a small body
 * in memory.
 */
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/FileDownloader.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/net/UrlError.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/FixedAnswerServer.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/LoopbackProxy.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;
using platform::foundation::FileSystem;
using platform::foundation::ScopedEnvironment;
using platform::net::Url;
using platform::net::UrlError;
using testsupport::HubAnswer;
using testsupport::LoopbackHub;
using tessaro::DownloadConfig;
using tessaro::DownloadError;
using tessaro::FileDownloader;
using tessaro::HFClient;
using tessaro::RetryPolicy;

namespace {

// Ten bytes, matching the default expectedSize in Options.
const std::string content = "0123456789";

// A successful answer with the given body and, by default, the strong ETag "v1", the same
// validator the resume cases write into the sidecar.
HubAnswer file(std::string body = content, std::optional<std::string> etag = "\"v1\"") {
    HubAnswer answer;
    answer.body = std::move(body);
    answer.etag = std::move(etag);
    return answer;
}

// An answer carrying only a status and an optional body, for error and redirect cases.
HubAnswer status(int code, std::string body = "") {
    HubAnswer answer;
    answer.status = code;
    answer.body = std::move(body);
    return answer;
}

// Defaults for one download call: ten expected bytes, a single attempt so the first failure
// surfaces, and a sleeper that returns at once so retries never wait. The DownloadConfig values
// are, in order, timeout, minimum stall bytes, stall window and concurrent files.
struct Options {
    std::int64_t expectedSize = 10;
    int maxAttempts = 1;
    DownloadConfig config{30, 0, 0, 4};
    tessaro::ByteProgressCallback onProgress;
    std::stop_token stop;
    std::optional<platform::net::SessionConfiguration> session = platform::net::SessionConfiguration{};
    RetryPolicy::Sleeper sleeper = [](std::chrono::nanoseconds, std::stop_token) {};
    std::optional<std::string> sha256;
};

class FileDownloaderTest : public ::testing::Test {
protected:
    // Each test gets its own folder named by a random UUID, so no two tests share a partial file
    // or sidecar; the sidecar's name is the partial path plus ".etag".
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) / ("downloader-" + platform::foundation::Uuid::random().string());
        fs::create_directories(folder);
        partial = folder / "model.bin.partial";
        sidecar = folder / "model.bin.partial.etag";
    }
    void TearDown() override { fs::remove_all(folder); }


    // Resolves the path against the fixture's hub; the second overload takes any URL, for cases
    // that run their own server.
    fs::path download(const Options& options = Options{}, const std::string& path = "/model.bin") {
        return download(*Url::parse(hub.baseUrl() + path), options);
    }
    fs::path download(const Url& url, const Options& options) {
        // Every option is passed straight through, and the returned path is where the finished
        // body lies.
        return FileDownloader::download(HFClient::authorizedRequest(url, options.config.timeout), "model.bin",
                                        options.expectedSize, partial, options.onProgress, options.maxAttempts, 1.0,
                                        options.config, options.session, options.stop, options.sleeper,
                                        options.sha256);
    }
    // Returns the DownloadError the call throws; if none comes, the failure is recorded and a
    // placeholder is returned so the caller's checks still run, while any other exception type
    // escapes.
    DownloadError downloadError(const Options& options = Options{}) {
        try {
            download(options);
        } catch (const DownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "no DownloadError";
        return DownloadError::invalidResponse();
    }
    // The validator is written only when given, so a case can model a partial file with no
    // sidecar.
    void writePartial(const std::string& bytes, std::optional<std::string> validator) {
        FileSystem::writeFileAtomically(partial, bytes);
        if (validator) FileSystem::writeFileAtomically(sidecar, *validator);
    }
    std::string partialContent() const { return FileSystem::readFile(partial); }

    LoopbackHub hub;
    fs::path folder;
    fs::path partial;
    fs::path sidecar;
};

}  // namespace

// Without a partial file the request carries no Range header, and once the body is complete no
// sidecar is left.
TEST_F(FileDownloaderTest, FreshDownloadWritesThePartialFileAndDropsTheSidecar) {
    hub.serve("/model.bin", file());
    EXPECT_EQ(download(), partial);
    EXPECT_EQ(partialContent(), content);
    EXPECT_FALSE(fs::exists(sidecar));
    const auto seen = hub.requestsFor("/model.bin");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("range"));
}

TEST_F(FileDownloaderTest, ResumesAPartialFile) {
    struct Case {
        std::string name;
        std::string partialBytes;
        std::optional<std::string> validator;
        HubAnswer answer;
        std::optional<std::string> range;
        std::optional<std::string> ifRange;
    };
    HubAnswer ignoring = file();
    ignoring.ignoreRange = true;
    HubAnswer byDate = file(content, std::nullopt);
    byDate.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    // Each case seeds a partial file and sidecar, then checks the headers sent. A trailing newline
    // in the sidecar is trimmed. A server that ignores Range, or a validator it no longer matches,
    // sends the full body, which replaces the partial bytes. A Last-Modified date serves as
    // If-Range when there is no ETag. No sidecar, a blank one, one with a control character, an
    // empty partial file or one longer than the expected 10 bytes all mean a fresh request without
    // Range.
    const Case cases[] = {
        {"206 appends", "0123", "\"v1\"\n", file(), "bytes=4-", "\"v1\""},
        {"ignored range rewrites", "0123", "\"v1\"", ignoring, "bytes=4-", "\"v1\""},
        {"changed file rewrites", "abcd", "\"old\"", file(), "bytes=4-", "\"old\""},
        {"date validator", "0123", "Sun, 06 Nov 1994 08:49:37 GMT", byDate, "bytes=4-",
         "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"no sidecar starts over", "zzzz", std::nullopt, file(), std::nullopt, std::nullopt},
        {"blank sidecar starts over", "zzzz", " \n", file(), std::nullopt, std::nullopt},
        {"unsendable sidecar starts over", "zzzz", "\"v\x01\"", file(), std::nullopt, std::nullopt},
        {"empty partial is overwritten", "", "\"v1\"", file(), std::nullopt, std::nullopt},
        {"longer partial starts over", "0123456789ABC", "\"v1\"", file(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHub server;
        server.serve("/model.bin", c.answer);
        writePartial(c.partialBytes, c.validator);
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        Options options;
        options.onProgress = [&](std::int64_t written, std::int64_t total) { progress.emplace_back(written, total); };
        EXPECT_EQ(download(*Url::parse(server.baseUrl() + "/model.bin"), options), partial);
        EXPECT_EQ(partialContent(), content);
        EXPECT_FALSE(fs::exists(sidecar));
        const auto seen = server.requestsFor("/model.bin");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("range"), c.range);
        EXPECT_EQ(seen[0].header("if-range"), c.ifRange);
        ASSERT_FALSE(progress.empty());
        // Whatever the route, progress ends at 10 of 10 bytes.
        EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{10}, std::int64_t{10}));
        fs::remove(partial);
    }
}

TEST_F(FileDownloaderTest, SidecarFollowsTheValidatorOfAnInterruptedFullResponse) {
    struct Case {
        std::optional<std::string> etag;
        std::optional<std::string> lastModified;
        std::optional<std::string> stored;
        bool earlierPartial = true;  // else the transfer starts with neither partial file nor sidecar
    };
    // The full response is cut after 70000 of its 100000 bytes, which stay in the partial file.
    // The sidecar then holds the ETag only when it is strong. A weak W/ tag falls back to
    // Last-Modified, and with neither usable no sidecar is left, not even the earlier "v1". The
    // same holds when the transfer began with no files at all.
    const Case cases[] = {
        {"\"v2\"", "Mon, 07 Nov 1994 08:49:37 GMT", "\"v2\""},
        {"W/\"weak\"", "Mon, 07 Nov 1994 08:49:37 GMT", "Mon, 07 Nov 1994 08:49:37 GMT"},
        {"W/\"weak\"", std::nullopt, std::nullopt},
        {"\"v2\"", std::nullopt, "\"v2\"", false},
        {"W/\"weak\"", "Mon, 07 Nov 1994 08:49:37 GMT", "Mon, 07 Nov 1994 08:49:37 GMT", false},
    };
    for (const auto& c : cases) {
        LoopbackHub server;
        HubAnswer dropped = file(std::string(100000, 'x'), c.etag);
        dropped.lastModified = c.lastModified;
        dropped.ignoreRange = true;
        dropped.dropAfter = 70000;
        server.serve("/model.bin", dropped);
        if (c.earlierPartial) writePartial("old", "\"v1\"");
        Options options;
        options.expectedSize = 100000;
        try {
            download(*Url::parse(server.baseUrl() + "/model.bin"), options);
            FAIL();
        } catch (const UrlError& error) {
            // With a single attempt the lost connection surfaces as the raw UrlError, not a
            // DownloadError.
            EXPECT_EQ(error.code(), UrlError::networkConnectionLost);
        }
        EXPECT_EQ(fs::file_size(partial), 70000u);
        EXPECT_EQ(fs::exists(sidecar) ? std::optional(FileSystem::readFile(sidecar)) : std::nullopt, c.stored);
        // Removes the partial file and sidecar so the next case starts clean.
        FileDownloader::clearPartialDownload(partial);
    }
}

TEST_F(FileDownloaderTest, CompletePartialFileReturnsWithoutARequest) {
    // A partial file already as long as expectedSize counts as finished, so no request goes out
    // and the sidecar is removed.
    writePartial(content, "\"v1\"");
    EXPECT_EQ(download(), partial);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(partialContent(), content);
    EXPECT_FALSE(fs::exists(sidecar));
}

TEST_F(FileDownloaderTest, RefusedBodiesClearThePartialFile) {
    HubAnswer html = file("<p>hello</p>");
    html.contentType = "text/HTML; charset=utf-8";
    struct Case {
        std::string name;
        HubAnswer answer;
        std::int64_t expectedSize;
        std::string reason;
    };
    // An expectedSize of 0 skips the size comparison, so the first three cases reach the content
    // checks. The Content-Type check ignores case and reports the type lowercased, and markup is
    // found even after leading newlines. Every refusal deletes both files, so a bad body cannot be
    // resumed later.
    const Case cases[] = {
        {"html content type", html, 0, "server returned Content-Type: text/html; charset=utf-8"},
        {"markup body", file("\n\n<!DOCTYPE html><html></html>"), 0, "response body begins with HTML markup"},
        {"empty body", file(""), 0, "empty file"},
        {"shorter body", file(), 20, "size mismatch (expected 20 bytes, got 10)"},
        {"longer body", file(), 5, "size mismatch (expected 5 bytes, got 10)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.serve("/model.bin", c.answer);
        Options options;
        options.expectedSize = c.expectedSize;
        const auto error = downloadError(options);
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_EQ(error.reason(), c.reason);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(sidecar));
    }
}

TEST_F(FileDownloaderTest, RangeRejectedWith416ClearsAndTheNextAttemptStartsOver) {
    writePartial(content, "\"v1\"");
    hub.serve("/model.bin", file());  // the partial file already holds every byte: 416
    Options options;
    // With the size unknown, the complete partial file is not taken as finished, so the download
    // asks to resume past its end and the hub answers 416.
    options.expectedSize = 0;
    const auto error = downloadError(options);
    EXPECT_EQ(error.reason(), "server rejected resume range (416)");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(sidecar));

    writePartial(content, "\"v1\"");
    // With two attempts the first fails on 416 and clears both files, and the second starts over
    // without Range: three requests in all, counting the one from the first call.
    options.maxAttempts = 2;
    EXPECT_EQ(download(options), partial);
    EXPECT_EQ(partialContent(), content);
    const auto seen = hub.requestsFor("/model.bin");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].header("range"));
}

TEST_F(FileDownloaderTest, PartialContentFromAnotherOffsetIsNeverAppended) {
    HubAnswer confused = file();
    // The answer's Content-Range claims to start two bytes before the four already held, and
    // appending would misplace every byte. The download refuses it as invalidArtifact and clears
    // both files, and with a second attempt it fetches the whole body instead.
    confused.contentRangeStartShift = -2;
    hub.serve("/model.bin", confused);
    writePartial("0123", "\"v1\"");
    const auto error = downloadError();
    EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(sidecar));

    writePartial("0123", "\"v1\"");
    Options twice;
    twice.maxAttempts = 2;
    EXPECT_EQ(download(twice), partial);
    EXPECT_EQ(partialContent(), content);
}

TEST_F(FileDownloaderTest, ErrorStatusesWriteNothing) {
    struct Case {
        HubAnswer answer;
        DownloadError::Kind kind;
        std::string text;
    };
    HubAnswer limited = status(429);
    // 404 and 500 fail as downloadFailed, while 429 and 503 count as rate limiting; the 404's HTML
    // body is written nowhere.
    const Case cases[] = {
        {status(404, "<html>missing</html>"), DownloadError::Kind::downloadFailed,
         "Failed to download model.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {status(500), DownloadError::Kind::downloadFailed,
         "Failed to download model.bin: The operation couldn\u2019t be completed. (HTTP error 500.)"},
        {limited, DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while downloading model.bin (HTTP 429)"},
        {status(503), DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while downloading model.bin (HTTP 503)"},
    };
    for (const auto& c : cases) {
        hub.serve("/model.bin", c.answer);
        const auto error = downloadError();
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.what(), c.text);
        EXPECT_FALSE(fs::exists(partial));
    }
}

TEST_F(FileDownloaderTest, RetriesWaitForTheServerOnlyWhenRetryAfterReads) {
    struct Case {
        std::optional<std::string> retryAfter;
        double wait;
    };
    // A Retry-After in whole seconds is obeyed (3 s). Text or an HTTP date falls back to one
    // second, and 90 is capped at 30. Each case gets a fresh server that answers 429 first and
    // then the file.
    const Case cases[] = {{"3", 3}, {"later", 1}, {"Sun, 06 Nov 1994 08:49:37 GMT", 1}, {"90", 30}};
    for (const auto& c : cases) {
        LoopbackHub server;
        HubAnswer limited = status(429);
        limited.retryAfter = c.retryAfter;
        server.serve("/model.bin", std::vector<HubAnswer>{limited, file()});
        std::vector<double> waits;
        Options options;
        options.maxAttempts = 2;
        // Records each wait in seconds instead of sleeping.
        options.sleeper = [&](std::chrono::nanoseconds wait, std::stop_token) { waits.push_back(wait.count() / 1e9); };
        EXPECT_EQ(download(*Url::parse(server.baseUrl() + "/model.bin"), options), partial);
        EXPECT_EQ(waits, std::vector<double>{c.wait}) << c.retryAfter.value_or("none");
        fs::remove(partial);
    }
}

TEST_F(FileDownloaderTest, StallEndsTheAttemptAndTheNextOneResumes) {
    // The server goes quiet after 30000 bytes. With at least 1 byte needed in each 2 s window, the
    // silence ends the attempt as a stalled error with window 2 and logs a warning. The bytes
    // already written stay for the next call.
    HubAnswer stalling = file(std::string(100000, 's'));
    stalling.pauseAfter = 30000;
    hub.serve("/model.bin", std::vector<HubAnswer>{stalling, file(std::string(100000, 's'))});
    Options options;
    options.expectedSize = 100000;
    // Wide enough that a busy machine delivers the first 30000 bytes within one window.
    options.config = DownloadConfig{30, 1, 2, 4};
    LogCapture logs;
    const auto error = downloadError(options);
    EXPECT_EQ(error.kind(), DownloadError::Kind::stalled);
    EXPECT_EQ(error.window(), 2);
    // What arrived before the pause; a starved machine may not have delivered it within the window.
    const auto kept = fs::file_size(partial);
    EXPECT_LE(kept, 30000u);
    bool warned = false;
    for (const auto& line : logs.lines()) warned = warned || line == "Download of model.bin stalled (<1 bytes in 2s); cancelling for retry.";
    EXPECT_TRUE(warned);

    // The second call resumes from the kept size, or from byte 0 when nothing arrived, and the
    // second answer completes the file.
    EXPECT_EQ(download(options), partial);
    EXPECT_EQ(partialContent(), std::string(100000, 's'));
    const auto seen = hub.requestsFor("/model.bin");
    ASSERT_EQ(seen.size(), 2u);
    if (kept > 0) {
        EXPECT_EQ(seen[1].header("range"), "bytes=" + std::to_string(kept) + "-");
    } else {
        EXPECT_EQ(seen[1].header("range"), std::nullopt);
    }
}

TEST_F(FileDownloaderTest, SilentServerStallsAfterOneWindow) {
    // pauseAfter 0 sends no body at all, and a 0.5 s window still ends the attempt as stalled.
    HubAnswer silent = file(std::string(1000, 'x'));
    silent.pauseAfter = 0;
    hub.serve("/model.bin", silent);
    Options options;
    options.expectedSize = 1000;
    options.config = DownloadConfig{30, 1, 0.5, 4};
    EXPECT_EQ(downloadError(options).kind(), DownloadError::Kind::stalled);
}

TEST_F(FileDownloaderTest, CancellationMidTransferKeepsThePartialFile) {
    HubAnswer paused = file(std::string(100000, 'c'));
    paused.pauseAfter = 20000;
    hub.serve("/model.bin", paused);
    std::stop_source stop;
    Options options;
    options.expectedSize = 100000;
    options.maxAttempts = 4;
    options.stop = stop.get_token();
    // The stop is requested from the progress callback at exactly 20000 bytes, the pause point.
    // Cancellation is not retried, so only one request is made despite four allowed attempts, and
    // the partial file and sidecar stay for a later resume.
    options.onProgress = [&](std::int64_t written, std::int64_t) {
        if (written == 20000) stop.request_stop();
    };
    try {
        download(options);
        FAIL();
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_EQ(hub.requestsFor("/model.bin").size(), 1u);
    EXPECT_EQ(fs::file_size(partial), 20000u);
    EXPECT_TRUE(fs::exists(sidecar));
}

TEST_F(FileDownloaderTest, ALargeBodyArrivesWholeAndPrivate) {
    // Over five MiB of patterned bytes, so a dropped, repeated or reordered piece of the body
    // shows; the partial file must be readable and writable by its owner alone.
    std::string body(5 * (1 << 20) + 77, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 1021);
    hub.serve("/model.bin", file(body));
    Options options;
    options.expectedSize = static_cast<std::int64_t>(body.size());
    download(options);
    EXPECT_TRUE(partialContent() == body);
    EXPECT_EQ(fs::status(partial).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileDownloaderTest, AFailedWriteFailsTheDownload) {
    // The process's file size limit makes the write past it fail with EFBIG.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 3 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    hub.serve("/model.bin", file(std::string(6 << 20, 'w')));
    Options options;
    options.expectedSize = 6 << 20;
    try {
        download(options);
        ADD_FAILURE() << "the download succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
}

TEST_F(FileDownloaderTest, ALinkInPlaceOfThePartialFileIsNeverFollowed) {
    const fs::path target = folder / "elsewhere";
    struct Case {
        std::string name;
        std::optional<std::string> target;  // none: a dangling link
        bool sidecar;
        bool hashed;
    };
    // A symbolic link at the partial path is refused with ELOOP whether it dangles or points at a
    // short or complete file, with or without a digest to check. Nothing is requested, and neither
    // the link nor its target is changed or removed.
    const std::vector<Case> cases{
        {"dangling link", std::nullopt, false, false},
        {"link to a short file, resumable", "0123", true, false},
        {"link to a short file, resumable and hashed", "0123", true, true},
        {"link to a complete file", content, true, false},
        {"link to a complete file, hashed", content, true, true},
    };
    hub.serve("/model.bin", file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        if (c.target) FileSystem::writeFileAtomically(target, *c.target);
        if (c.sidecar) FileSystem::writeFileAtomically(sidecar, "\"v1\"");
        fs::create_symlink(target, partial);
        Options options;
        if (c.hashed) options.sha256 = platform::crypto::Digest::sha256(content);
        try {
            download(options);
            ADD_FAILURE() << "the link was taken for a partial file";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
        }
        EXPECT_TRUE(hub.requests().empty());  // refused before its target's size could ask for a range
        EXPECT_TRUE(fs::is_symlink(partial));
        EXPECT_EQ(fs::exists(target), c.target.has_value());
        if (c.target) {
            EXPECT_EQ(FileSystem::readFile(target), *c.target);
        }
        fs::remove(partial);
        fs::remove(sidecar);
    }
}

// The sidecar's text goes to the hub as If-Range: a link in its place must not
// lend it the text of a file elsewhere.
TEST_F(FileDownloaderTest, ALinkInPlaceOfTheSidecarIsNeverFollowed) {
    const fs::path target = folder / "elsewhere";
    // Whether the link dangles or points at a validator or any other file, the download stops with
    // ELOOP before sending anything, and the partial file keeps its four bytes.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"dangling link", std::nullopt},
        {"link to a validator", "\"v1\""},
        {"link to some other file", "secret text"},
    };
    hub.serve("/model.bin", file());
    for (const auto& [name, held] : cases) {
        SCOPED_TRACE(name);
        fs::remove(target);
        if (held) FileSystem::writeFileAtomically(target, *held);
        FileSystem::writeFileAtomically(partial, "0123");
        fs::create_symlink(target, sidecar);
        try {
            download();
            ADD_FAILURE() << "the link was taken for a sidecar";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
        }
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_TRUE(fs::is_symlink(sidecar));
        EXPECT_EQ(partialContent(), "0123");
        EXPECT_EQ(fs::exists(target), held.has_value());
        if (held) {
            EXPECT_EQ(FileSystem::readFile(target), *held);
        }
        fs::remove(partial);
        fs::remove(sidecar);
    }
}

TEST_F(FileDownloaderTest, CancelledBeforeStartingSendsNothing) {
    std::stop_source stop;
    // A stop requested before the call ends it with CancellationError before any request.
    stop.request_stop();
    Options options;
    options.stop = stop.get_token();
    EXPECT_THROW(download(options), tessaro::CancellationError);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloaderTest, OfflineModeAndUnsupportedAddressesFailWithoutRetry) {
    // Offline mode is switched off again straight after the call so it cannot affect other tests;
    // the refusal happens before any request.
    HFClient::setOfflineMode(true);
    const auto offline = downloadError();
    HFClient::setOfflineMode(false);
    EXPECT_EQ(offline.what(), std::string("Tessaro offline mode: download(model.bin) blocked"));
    EXPECT_TRUE(hub.requests().empty());

    Options options;
    options.maxAttempts = 4;
    int sleeps = 0;
    options.sleeper = [&](std::chrono::nanoseconds, std::stop_token) { ++sleeps; };
    try {
        // An ftp URL fails with unsupportedURL, and the sleeper never running shows no retry
        // despite four allowed attempts.
        download(*Url::parse("ftp://127.0.0.1/model.bin"), options);
        FAIL();
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::unsupportedURL);
    }
    EXPECT_EQ(sleeps, 0);
}

TEST_F(FileDownloaderTest, TokenStaysWithTheHubAndOutOfTheLog) {
    LoopbackHub mirror;
    // REGISTRY_URL points at the local hub, which redirects to a mirror that fails once with 500
    // and then serves the file. The token goes to the hub on each request and never to the mirror.
    // The log names the resume offset but never the token.
    ScopedEnvironment registry("REGISTRY_URL", hub.baseUrl());
    ScopedEnvironment token("HF_TOKEN", "hf_sekrit_token");
    HubAnswer redirect = status(302);
    redirect.location = mirror.baseUrl() + "/blob";
    hub.serve("/model.bin", redirect);
    HubAnswer flaky = file();
    flaky.status = 500;
    mirror.serve("/blob", std::vector<HubAnswer>{flaky, file()});
    writePartial("0123", "\"v1\"");
    LogCapture logs;
    Options options;
    options.maxAttempts = 2;
    EXPECT_EQ(download(options), partial);
    EXPECT_EQ(partialContent(), content);
    for (const auto& seen : hub.requests()) EXPECT_EQ(seen.header("authorization"), "Bearer hf_sekrit_token");
    for (const auto& seen : mirror.requests()) EXPECT_FALSE(seen.header("authorization"));
    const auto all = logs.everything();
    EXPECT_NE(all.find("Resuming model.bin from byte 4 (attempt 1)"), std::string::npos);
    EXPECT_EQ(all.find("sekrit"), std::string::npos);
}

TEST_F(FileDownloaderTest, TokenWithAnInnerTabIsSent) {
    ScopedEnvironment registry("REGISTRY_URL", hub.baseUrl());
    // A tab inside the token is kept and sent unchanged in the Authorization header.
    ScopedEnvironment token("HF_TOKEN", "hf_a\tb");
    hub.serve("/model.bin", file());
    EXPECT_EQ(download(), partial);
    const auto seen = hub.requestsFor("/model.bin");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer hf_a\tb");
}

TEST_F(FileDownloaderTest, SidecarMustBeStrictUtf8AndIsTrimmedOfUnicodeWhiteSpace) {
    struct Case {
        std::string name;
        std::string validator;
        std::optional<std::string> ifRange;  // absent: the partial file is dropped and fetched from byte 0
    };
    // A sidecar that is not strict UTF-8 is discarded, and the download starts from byte 0:
    // overlong forms, surrogates, code points above U+10FFFF, lead byte F5 and truncated sequences
    // all count. Unicode white space such as U+00A0, U+2028, U+0085 and U+3000 is trimmed from
    // both ends, and a sidecar of nothing else counts as empty. A valid accented validator is sent
    // as it is.
    const Case cases[] = {
        {"overlong slash", "\"v\xC0\xAF\"", std::nullopt},
        {"overlong three bytes", "\"v\xE0\x80\xAF\"", std::nullopt},
        {"surrogate", "\"v\xED\xA0\x80\"", std::nullopt},
        {"beyond U+10FFFF", "\"v\xF4\x90\x80\x80\"", std::nullopt},
        {"lead byte F5", "\"v\xF5\x80\x80\x80\"", std::nullopt},
        {"truncated", "\"v\xE2\x82\"", std::nullopt},
        {"no-break space and line separator", "\u00A0\"v1\"\u2028", "\"v1\""},
        {"next line and ideographic space", "\u3000\"v1\"\u0085", "\"v1\""},
        {"paragraph separator only", "\u2029 \u00A0", std::nullopt},
        {"accented validator", "\"v\u00E9\"\n", "\"v\u00E9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHub server;
        server.serve("/model.bin", file());
        writePartial("0123", c.validator);
        Options options;
        EXPECT_EQ(download(*Url::parse(server.baseUrl() + "/model.bin"), options), partial);
        EXPECT_EQ(partialContent(), content);
        const auto seen = server.requestsFor("/model.bin");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("if-range"), c.ifRange);
        EXPECT_EQ(seen[0].header("range"), c.ifRange ? std::optional<std::string>("bytes=4-") : std::nullopt);
    }
}

TEST_F(FileDownloaderTest, FetchWithoutAnHttpResponseIsAnInvalidResponse) {
    // A switch to another protocol: bytes follow, but no HTTP answer.
    const testsupport::FixedAnswerServer server("HTTP/1.1 101 Switching Protocols\r\n\r\nxyz");
    try {
        // With a single attempt, the 101 answer followed by raw bytes surfaces as invalidResponse.
        FileDownloader::fetchData(*Url::parse(server.baseUrl() + "/config.json"), "config.json", 1, 1.0,
                                  platform::net::SessionConfiguration{});
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse);
    }
}

TEST_F(FileDownloaderTest, ProxyFromTheSessionConfiguration) {
    testsupport::LoopbackProxy proxy;
    hub.serve("/model.bin", file());
    Options options;
    options.session = platform::net::SessionConfiguration{std::nullopt, platform::net::ProxyEndpoint{"127.0.0.1", proxy.port()}};
    EXPECT_EQ(download(options), partial);
    EXPECT_EQ(partialContent(), content);
    EXPECT_EQ(proxy.forwardedTargets(), std::vector<std::string>{hub.baseUrl() + "/model.bin"});
}

TEST_F(FileDownloaderTest, FetchDataChecksTheBody) {
    HubAnswer html = file("fine");
    html.contentType = "text/html";
    struct Case {
        HubAnswer answer;
        std::optional<std::string> body;
        std::string error;
    };
    // fetchData returns the body only when it passes the same checks as a download. An empty body,
    // leading markup after white space and an HTML Content-Type are refused as invalid artifacts.
    // 503 counts as rate limiting and 403 as a plain failure. A body of nullopt marks a case that
    // must throw.
    const Case cases[] = {
        {file("{\"ok\":true}"), "{\"ok\":true}", ""},
        {file(""), std::nullopt, "Downloaded artifact for config.json is invalid (empty file); refusing to cache it."},
        {file("  <html>"), std::nullopt,
         "Downloaded artifact for config.json is invalid (response body begins with HTML markup); refusing to cache it."},
        {html, std::nullopt,
         "Downloaded artifact for config.json is invalid (server returned Content-Type: text/html); refusing to cache it."},
        {status(503), std::nullopt,
         "Hugging Face rate limit encountered: Rate limited while fetching config.json (HTTP 503)"},
        {status(403), std::nullopt,
         "Failed to download config.json: The operation couldn\u2019t be completed. (HTTP error 403.)"},
    };
    const auto url = *Url::parse(hub.baseUrl() + "/config.json");
    const auto noWait = [](std::chrono::nanoseconds, std::stop_token) {};
    for (const auto& c : cases) {
        hub.serve("/config.json", c.answer);
        try {
            EXPECT_EQ(FileDownloader::fetchData(url, "config.json", 1, 1.0, platform::net::SessionConfiguration{}, {},
                                                noWait),
                      c.body);
        } catch (const DownloadError& error) {
            EXPECT_FALSE(c.body);
            EXPECT_EQ(error.what(), c.error);
        }
    }
    // In offline mode fetchData throws DownloadError, and the mode is reset right after for later
    // tests.
    HFClient::setOfflineMode(true);
    EXPECT_THROW(FileDownloader::fetchData(url, "config.json", 1, 1.0), DownloadError);
    HFClient::setOfflineMode(false);
}

TEST_F(FileDownloaderTest, CancelWatchdogAndCompletionRacingEndEachTransferOnce) {
    HubAnswer paused = file(std::string(50000, 'r'));
    paused.pauseAfter = 25000;
    hub.serve("/model.bin", paused);
    // Twenty rounds vary the stall window from 1 to 4 ms and the cancel delay from 0 to 2 ms, so
    // the watchdog, the cancel and the paused transfer meet in different orders. Each round must
    // end in a single outcome, either a stall or a cancellation, since the paused body can never
    // complete.
    for (int round = 0; round < 20; ++round) {
        std::stop_source stop;
        Options options;
        options.expectedSize = 50000;
        options.config = DownloadConfig{30, 1, 0.001 * (round % 4 + 1), 4};
        options.stop = stop.get_token();
        std::thread canceller([&stop, round] {
            std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 5)));
            stop.request_stop();
        });
        try {
            download(options);
            ADD_FAILURE() << "a paused transfer cannot finish";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::stalled);
        } catch (...) {
            EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
        }
        canceller.join();
        // Clears what the round left so the next round starts without a resumable partial file.
        FileDownloader::clearPartialDownload(partial);
    }
}
