// The dashboard's weekly summary of 2,048 recent records next to the anchor: each record's
// day found by a binary search over the two weeks' 15 day boundaries, reporting its ratio to
// the anchor and its share of a 60 Hz frame; and, on Qt's offscreen platform, the whole page's
// update after a new transcript reaches that ledger, reporting the median update's share of
// a frame and the slowest's.
#include "app/WordUsageStore.hpp"
#include "app/ui/DashboardView.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "bench/OverheadRounds.hpp"
#include "platform/foundation/Calendar.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using namespace quenly;

constexpr int records = 2048;

void BM_SummaryOf2048Records(benchmark::State& state) {
    const Date now = Date::now();
    std::vector<TranscriptEntry> history(records);
    for (int i = 0; i < records; ++i) {
        history[static_cast<std::size_t>(i)].id = platform::foundation::Uuid::random();
        history[static_cast<std::size_t>(i)].createdAt = now.adding(-i * 13 * 86400.0 / records);
        history[static_cast<std::size_t>(i)].wordCount = 1 + i % 40;
    }
    testsupport::TemporaryFolder folder;
    const WordUsageStore ledger(folder / "word-usage.json", folder / "token-usage.json", history, [now] { return now; });
    const auto calendar = platform::foundation::Calendar::iso8601(platform::foundation::TimeZone::fixed(3600));

    std::array<double, 15> boundaries{};
    const Date start = calendar.startOfDay(now).adding(-13 * 86400.0);
    for (std::size_t i = 0; i < boundaries.size(); ++i) boundaries[i] = start.adding(86400.0 * i).secondsSinceReferenceDate;
    const auto anchor = [&] {
        std::array<std::int64_t, 14> words{};
        for (const auto& entry : history) {
            const auto at = std::upper_bound(boundaries.begin(), boundaries.end(), entry.createdAt.secondsSinceReferenceDate);
            if (at == boundaries.begin() || at == boundaries.end()) continue;
            words[static_cast<std::size_t>(at - boundaries.begin() - 1)] += entry.wordCount;
        }
        benchmark::DoNotOptimize(words);
    };
    const auto subject = [&] { benchmark::DoNotOptimize(ledger.summary(now, calendar)); };
    bench::reportAgainstAnchor(state, subject, anchor);
}
BENCHMARK(BM_SummaryOf2048Records)->Unit(benchmark::kMicrosecond);

void BM_WholeDashboardUpdate(benchmark::State& state) {
    bench::offscreenApplication();
    const Date now = Date::now();
    std::vector<TranscriptEntry> history(records);
    for (int i = 0; i < records; ++i) {
        history[static_cast<std::size_t>(i)].id = platform::foundation::Uuid::random();
        history[static_cast<std::size_t>(i)].createdAt = now.adding(-i * 13 * 86400.0 / records);
        history[static_cast<std::size_t>(i)].wordCount = 1 + i % 40;
    }
    testsupport::TemporaryFolder folder;
    WordUsageStore ledger(folder / "word-usage.json", folder / "token-usage.json", history, [now] { return now; });
    DashboardView page(ledger);
    page.resize(880, 640);
    page.show();
    QCoreApplication::processEvents();
    std::vector<double> seconds;
    for (auto _ : state) {
        // A new transcript changes this week's, today's and the lifetime figures; the page
        // hears of it through the ledger and takes its update on the next turn of the loop.
        TranscriptEntry spoken;
        spoken.id = platform::foundation::Uuid::random();
        spoken.createdAt = now;
        spoken.wordCount = 12;
        history.insert(history.begin(), spoken);
        ledger.record(spoken, history);
        seconds.push_back(bench::cpuSecondsPerRun(
            [&] {
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
            },
            1));
        // The count's motion belongs to the frames after the update.
        page.headlineNumber()->animation().finish();
        QCoreApplication::processEvents();
    }
    // The median update: one slow moment of a loaded machine lands on one update, not on all.
    state.counters["frameShare"] = bench::medianOf(seconds) / bench::frameSeconds;
    state.counters["frameShare_high"] = *std::max_element(seconds.begin(), seconds.end()) / bench::frameSeconds;
}
BENCHMARK(BM_WholeDashboardUpdate)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
