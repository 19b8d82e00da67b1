// Daily notes: the start-up load of five years of day files next to reading and parsing the
// same files with nlohmann-json alone, and one append to a day of 50 entries next to the
// atomic write of the same bytes. Each benchmark runs both sides in every round, the order
// alternating; counters: each side's median, "ratio" (ours over the anchor's, medians) and
// the per-round range of the ratio.
#include "app/DailyNoteWriter.hpp"
#include "app/DailyNotesStore.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quenly;
using platform::foundation::Calendar;
using platform::foundation::FileSystem;
using platform::foundation::TimeZone;
using platform::runtime::ManualExecutor;
using platform::runtime::spawn;
using platform::runtime::ThreadPool;

constexpr int days = 1825;
constexpr double secondsPerDay = 86400;
const Date firstDay{757382400};  // 2025-01-01 00:00 UTC

Calendar utcCalendar() { return Calendar(Calendar::monday, TimeZone::fixed(0)); }

DailyNoteDocument dayWith(Date start, int entries) {
    DailyNoteDocument document{DailyNotesStore::dayIdentifier(start, utcCalendar()), start, std::nullopt, {}};
    for (int i = 0; i < entries; ++i) {
        document.entries.push_back({Uuid::random(), start.adding(3600 + 60.0 * i),
                                    "A dictated sentence of ordinary length, with a few words in it.", Uuid::random()});
    }
    return document;
}

void writeDay(const std::filesystem::path& folder, const DailyNoteDocument& document) {
    const auto file = folder / document.id.substr(0, 4) / document.id.substr(5, 2) / (document.id + ".json");
    FileSystem::createPrivateDirectories(file.parent_path());
    FileSystem::writeFileAtomically(file, DailyNoteSnapshot{2, document}.encoded());
}

// Five years of days with ten entries each, written once per run.
const std::filesystem::path& fiveYears() {
    static testsupport::TemporaryFolder folder;
    static const bool written = [] {
        for (int day = 0; day < days; ++day) writeDay(folder.path(), dayWith(firstDay.adding(day * secondsPerDay), 10));
        return true;
    }();
    (void)written;
    return folder.path();
}

using Clock = std::chrono::steady_clock;

// Times `ours` and `anchor` once per round, alternating which goes first.
template <class Ours, class Anchor> void alternate(benchmark::State& state, Ours ours, Anchor anchor) {
    std::vector<double> mine;
    std::vector<double> theirs;
    std::vector<double> ratios;
    bool oursFirst = true;
    const auto timed = [](auto& side) {
        const auto start = Clock::now();
        side();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        double a = 0;
        double b = 0;
        if (oursFirst) a = timed(ours);
        b = timed(anchor);
        if (!oursFirst) a = timed(ours);
        oursFirst = !oursFirst;
        mine.push_back(a);
        theirs.push_back(b);
        ratios.push_back(a / b);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["ours_ms"] = median(mine) * 1e3;
    state.counters["anchor_ms"] = median(theirs) * 1e3;
    state.counters["ratio"] = median(mine) / median(theirs);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

void BM_StoreLoadAgainstNlohmannJson(benchmark::State& state) {
    const auto& folder = fiveYears();
    ManualExecutor executor;
    ThreadPool pool(1);
    alternate(
        state,
        [&] {
            DailyNotesStore store(executor, folder, utcCalendar(), std::make_shared<DailyNoteWriter>(executor, pool));
            if (store.documents().value().size() != days) state.SkipWithError("days missing");
            benchmark::DoNotOptimize(store.documents().value().data());
        },
        [&] {
            std::size_t parsed = 0;
            for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
                if (!item.is_regular_file() || item.path().extension() != ".json") continue;
                const auto json = nlohmann::json::parse(FileSystem::readFile(item.path()));
                parsed += json["document"]["entries"].size();
            }
            if (parsed != days * 10u) state.SkipWithError("entries missing");
            benchmark::DoNotOptimize(parsed);
        });
}
BENCHMARK(BM_StoreLoadAgainstNlohmannJson)->Unit(benchmark::kMillisecond)->Iterations(11);

constexpr int appends = 200;

// Each round appends to a day of 50 entries in a store of its own, written and loaded before
// the timing began, and atomically writes the same bytes over a day file of its own, so that
// every timed write on either side replaces an existing file.
void BM_AppendAgainstAtomicWrite(benchmark::State& state) {
    testsupport::TemporaryFolder folder;
    ManualExecutor executor;
    ThreadPool pool(1);
    auto day = dayWith(firstDay, 50);
    std::vector<std::unique_ptr<DailyNotesStore>> stores;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < appends; ++i) {
        const auto notes = folder / ("store" + std::to_string(i));
        writeDay(notes, day);
        stores.push_back(std::make_unique<DailyNotesStore>(executor, notes, utcCalendar(),
                                                           std::make_shared<DailyNoteWriter>(executor, pool)));
        writeDay(folder / ("anchor" + std::to_string(i)), day);
        files.push_back(folder / ("anchor" + std::to_string(i)) / "2025/01/2025-01-01.json");
    }
    day.entries.push_back({Uuid::random(), firstDay.adding(7200.5), "One more sentence.", Uuid::random()});
    const auto bytes = DailyNoteSnapshot{2, day}.encoded();
    auto store = stores.begin();
    auto file = files.begin();
    alternate(
        state,
        [&] {
            auto append = spawn(executor, (*store++)->append("One more sentence.", firstDay.adding(7200.5), Uuid::random()));
            executor.runUntil([&] { return append.isFinished(); });
            if (append.result().entries.size() != 51) state.SkipWithError("not appended");
        },
        [&] { FileSystem::writeFileAtomically(*file++, bytes); });
}
BENCHMARK(BM_AppendAgainstAtomicWrite)->Unit(benchmark::kMicrosecond)->Iterations(appends);

}  // namespace
