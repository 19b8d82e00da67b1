/*
 * Tests ProgressReporter, which scales download progress by a weight into its share of the overall
 * fraction, and ConcurrentProgress, which merges per-file byte counts from several threads into
 * reports. Sink records every report under a mutex and hands out reporters with a chosen weight.
 * The cases work through the arithmetic with and without known sizes, a file that restarts,
 * negative sizes, and eight threads reporting at once.
 */
#include "engine/Shared/Download/ProgressReporter.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using tessaro::ConcurrentProgress;
using tessaro::DownloadPhase;
using tessaro::DownloadProgress;
using tessaro::ProgressReporter;

namespace {

struct Sink {
    std::mutex mutex;
    std::vector<DownloadProgress> reports;
    // Builds a reporter whose reports are appended to this sink; the weight is the download
    // phase's share of the total.
    ProgressReporter reporter(double weight) {
        return ProgressReporter{[this](const DownloadProgress& progress) {
                                    std::lock_guard lock(mutex);
                                    reports.push_back(progress);
                                },
                                weight};
    }
};

}  // namespace

TEST(ProgressReporterTest, ReportsScaledIntoTheDownloadPhase) {
    Sink sink;
    const auto reporter = sink.reporter(0.5);
    reporter.reportListing();
    reporter.reportDownload(1, 4, 0, 0);
    // With a known total, bytes decide the fraction: 300 of 1000 is 0.3, times the 0.5 weight
    // gives 0.15; without bytes, the file count gives 1 of 4 times 0.5, which is 0.125.
    reporter.reportDownload(1, 4, 300, 1000);
    // Zero files counts as finished, and 5000 of 1000 bytes is held to the full 0.5.
    reporter.reportDownload(0, 0, 0, 0);
    reporter.reportDownload(4, 4, 5000, 1000);
    const std::vector<DownloadProgress> expected = {
        {0.0, DownloadPhase::listing()},
        {0.125, DownloadPhase::downloading(1, 4)},
        {0.15, DownloadPhase::downloading(1, 4)},
        {0.5, DownloadPhase::downloading(0, 0)},
        {0.5, DownloadPhase::downloading(4, 4)},
    };
    EXPECT_EQ(sink.reports, expected);
}

TEST(ProgressReporterTest, ByteCallbackAddsTheBaseAndNeedsAHandler) {
    Sink sink;
    const auto callback = sink.reporter(0.5).liveBytesCallback(200, 1000, 2, 5);
    ASSERT_TRUE(callback);
    // The base is added to the live bytes: (200 + 300) / 1000 × 0.5 = 0.25, then (200 + 100) /
    // 1000 × 0.5 = 0.15; the -1 total is ignored.
    callback(300, -1);
    callback(100, -1);  // no guard against going back
    EXPECT_EQ(sink.reports, (std::vector<DownloadProgress>{{0.25, DownloadPhase::downloading(2, 5)},
                                                            {0.15, DownloadPhase::downloading(2, 5)}}));
    // Without a handler there is no callback at all.
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 1000, 0, 1));
    sink.reports.clear();
    // With a zero total the callback reports nothing.
    sink.reporter(1).liveBytesCallback(0, 0, 0, 1)(10, 10);
    EXPECT_TRUE(sink.reports.empty());
}

TEST(ProgressReporterTest, ConcurrentProgressNeverGoesBack) {
    Sink sink;
    ConcurrentProgress progress(sink.reporter(0.5), 1000, 2);
    progress.liveBytesCallback(0)(400, 500);
    // Dropping from 400 to 100 bytes repeats the earlier high mark of 0.2 instead of reporting
    // less.
    progress.liveBytesCallback(0)(100, 500);  // the file restarted
    // fileCompleted returns how many files are done; the negative size leaves the fraction at 0.2.
    EXPECT_EQ(progress.fileCompleted(1, -3), 1);
    EXPECT_EQ(progress.fileCompleted(0, 1000), 2);
    const std::vector<DownloadProgress> expected = {
        {0.2, DownloadPhase::downloading(0, 2)},
        {0.2, DownloadPhase::downloading(0, 2)},
        {0.2, DownloadPhase::downloading(1, 2)},
        {0.5, DownloadPhase::downloading(2, 2)},
    };
    EXPECT_EQ(sink.reports, expected);
}

TEST(ProgressReporterTest, ConcurrentProgressWithoutSizesCountsFiles) {
    Sink sink;
    ConcurrentProgress progress(sink.reporter(1.0), 0, 4);
    // With no total size, live bytes report nothing and only completed files count: 1 of 4 gives
    // 0.25.
    progress.liveBytesCallback(0)(100, 100);
    progress.fileCompleted(0, 0);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].fractionCompleted, 0.25);
    // With zero files, a completed call reports 1.0.
    ConcurrentProgress empty(sink.reporter(1.0), 0, 0);
    empty.fileCompleted(0, 0);
    EXPECT_EQ(sink.reports.back().fractionCompleted, 1.0);
}

TEST(ProgressReporterTest, StaysNonDecreasingUnderManyThreads) {
    std::mutex mutex;
    std::vector<double> fractions;
    ProgressReporter reporter{[&](const DownloadProgress& progress) {
                                  // Reports arrive one at a time, so no lock is needed for order.
                                  fractions.push_back(progress.fractionCompleted);
                              },
                              0.5};
    constexpr int files = 8;
    constexpr std::int64_t size = 10000;
    ConcurrentProgress progress(reporter, files * size, files);
    std::vector<std::thread> threads;
    for (int file = 0; file < files; ++file) {
        threads.emplace_back([&, file] {
            const auto callback = progress.liveBytesCallback(file);
            // Each file's byte count restarts from zero once, which checks the high mark under
            // contention.
            for (int round = 0; round < 2; ++round) {  // each file restarts once
                for (std::int64_t bytes = 0; bytes <= size; bytes += 250) callback(bytes, size);
            }
            progress.fileCompleted(file, size);
        });
    }
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(fractions.empty());
    for (std::size_t i = 1; i < fractions.size(); ++i) ASSERT_LE(fractions[i - 1], fractions[i]) << i;
    // All 8 × 10000 bytes are done, so the last report is the full 0.5 weight.
    EXPECT_DOUBLE_EQ(fractions.back(), 0.5);
}
