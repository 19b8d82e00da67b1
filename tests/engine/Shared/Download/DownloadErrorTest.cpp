/*
 * Checks the sentence each DownloadError factory builds for what(), the status code a rate-limit
 * error keeps, how a stall window in seconds is printed, and the values that
 * DownloadConfig::defaultConfig returns.
 */
#include "engine/Shared/Download/DownloadConfig.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "platform/net/DomainError.hpp"

#include <gtest/gtest.h>

#include <cmath>

using tessaro::DownloadConfig;
using tessaro::DownloadError;

TEST(DownloadErrorTest, EveryCaseDescribesItselfWithItsSentence) {
    // The wrapped exception's own message follows the file name in the downloadFailed text.
    const auto httpError = std::make_exception_ptr(platform::net::DomainError("HTTP", 500, "server error 500"));
    // Stall windows print as whole seconds truncated toward zero, so 0.5 gives 0 and 119.9 gives
    // 119. modelMissing joins names with ", " in order, empty ones included, so {"", ""} leaves
    // only the separator.
    const std::pair<DownloadError, std::string> cases[] = {
        {DownloadError::rateLimited(429, "slow down"), "Hugging Face rate limit encountered: slow down"},
        {DownloadError::downloadFailed("a/b.bin", httpError), "Failed to download a/b.bin: server error 500"},
        {DownloadError::modelNotFound("Encoder.mlmodelc"), "Model file not found: Encoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("tree", "<html>"),
         "HuggingFace returned HTML instead of JSON for tree (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("x", "empty file"),
         "Downloaded artifact for x is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("x", 120), "Download of x stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("x", 0.5), "Download of x stalled (no meaningful progress for 0s); cancelled for retry."},
        {DownloadError::stalled("x", 119.9), "Download of x stalled (no meaningful progress for 119s); cancelled for retry."},
        {DownloadError::networkDisabled("download(x)"), "Tessaro offline mode: download(x) blocked"},
        {DownloadError::modelMissing("repo", {}), "Tessaro offline mode: required models missing for repo: "},
        {DownloadError::modelMissing("repo", {"A", "B"}), "Tessaro offline mode: required models missing for repo: A, B"},
        {DownloadError::modelMissing("repo", {"", "B"}), "Tessaro offline mode: required models missing for repo: , B"},
        {DownloadError::modelMissing("repo", {"", ""}), "Tessaro offline mode: required models missing for repo: , "},
        {DownloadError::modelMissing("repo", {"A", "", "C"}),
         "Tessaro offline mode: required models missing for repo: A, , C"},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
    EXPECT_EQ(DownloadError::rateLimited(429, "m").statusCode(), 429);
}

TEST(DownloadErrorTest, StallWindowsWithinSixtyFourBitsPrintAsPlainIntegers) {
    // Windows inside the signed 64-bit range print every digit instead of exponent form; −0.9
    // truncates to 0 and prints without a sign, and 1e15 + 0.5 loses its half.
    const std::pair<double, std::string> cases[] = {
        {9.2e18, "9200000000000000000"},
        {-9.2e18, "-9200000000000000000"},
        {9223372036854774784.0, "9223372036854774784"},  // the largest double below 2^63
        {-9223372036854775808.0, "-9223372036854775808"},
        {1e15 + 0.5, "1000000000000000"},
        {-0.9, "0"},
    };
    for (const auto& [window, seconds] : cases) {
        EXPECT_EQ(DownloadError::stalled("x", window).what(),
                  "Download of x stalled (no meaningful progress for " + seconds + "s); cancelled for retry.")
            << window;
    }
    // Beyond the 64-bit range the fallback keeps the magnitude readable.
    EXPECT_NE(std::string(DownloadError::stalled("x", 9223372036854775808.0).what()).find("9.22337e+18s"),
              std::string::npos);
}

TEST(DownloadErrorTest, StallWindowThatIsNoNumberStillDescribesItself) {
    // NaN has no integer value, so only the fixed part of the sentence is looked for, while
    // infinity prints as "inf".
    EXPECT_NE(std::string(DownloadError::stalled("x", NAN).what()).find("stalled"), std::string::npos);
    EXPECT_NE(std::string(DownloadError::stalled("x", INFINITY).what()).find("inf"), std::string::npos);
}

TEST(DownloadErrorTest, DefaultConfiguration) {
    // A timeout of 1800, a stall when fewer than 1 MiB (1048576 bytes) arrive within a 120 s
    // window, and up to four files at once.
    const auto config = DownloadConfig::defaultConfig();
    EXPECT_EQ(config.timeout, 1800);
    EXPECT_EQ(config.minStallBytes, 1'048'576);
    EXPECT_EQ(config.stallWindow, 120);
    EXPECT_EQ(config.maxConcurrentFiles, 4);
}
