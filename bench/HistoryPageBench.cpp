// The History page's search and paging of a full history (500 transcripts) next to the
// anchor: a plain find of the lowered query over the same texts lowered beforehand. Each
// reports its ratio to the anchor and its share of a 60 Hz frame.
#include "app/HistoryFilter.hpp"
#include "app/HistoryPagination.hpp"
#include "bench/FrameShare.hpp"
#include "platform/text/UnicodeText.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace quenly;

const std::string query = "Meeting";

std::vector<TranscriptEntry> history() {
    const char* words[] = {"meeting", "notes", "about", "the", "quarterly", "report", "and", "lunch", "plans", "Café"};
    std::vector<TranscriptEntry> entries(500);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string text;
        for (std::size_t w = 0; w < 40; ++w) text += std::string(words[(i * 7 + w * 3) % 10]) + " ";
        entries[i].text = text + std::to_string(i);
        entries[i].id = platform::foundation::Uuid::random();
    }
    return entries;
}

void BM_FilterAndPageOf500Entries(benchmark::State& state) {
    const auto entries = history();
    std::vector<std::string> lowered;
    for (const auto& entry : entries) lowered.push_back(platform::text::UnicodeText::lowercased(entry.text));
    const std::string loweredQuery = platform::text::UnicodeText::lowercased(query);
    const auto anchor = [&] {
        std::size_t matches = 0;
        for (const auto& text : lowered) matches += text.find(loweredQuery) != std::string::npos;
        benchmark::DoNotOptimize(matches);
    };
    HistoryFilter filter;
    const auto subject = [&] {
        const auto matching = filter.matching(entries, query, "en_US");
        benchmark::DoNotOptimize(
            HistoryPagination::page(2, static_cast<std::int64_t>(matching.size()), 20));
    };
    bench::reportAgainstAnchor(state, subject, anchor);
}
BENCHMARK(BM_FilterAndPageOf500Entries)->Unit(benchmark::kMicrosecond);

}  // namespace
