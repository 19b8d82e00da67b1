// The History page's search and paging of a full history (500 transcripts) next to the
// anchor: a plain find of the lowered query over the same texts lowered beforehand; and, on
// Qt's offscreen platform, the page's first paint (the page builds the rows past its first
// screen on turns after it) and a 40-pixel scroll step over the whole page, next to a list of
// the same rows made of a label, a wrapped label and three push buttons each. Each reports its
// ratio to the anchor and its share of a 60 Hz frame.
#include "app/HistoryFilter.hpp"
#include "app/HistoryPagination.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "app/ui/ConfirmationPresenter.hpp"
#include "app/ui/HistoryView.hpp"
#include "app/ui/MainWindowPorts.hpp"
#include "app/ui/QtText.hpp"
#include "platform/pasteboard/InMemoryPasteboard.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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

class NoConfirmations final : public ConfirmationPresenter {
public:
    void present(const Confirmation&, QWidget*, std::function<void(bool)>) override {}
};

// The anchor: page 1's rows as plain widgets in a scroll area.
std::unique_ptr<QScrollArea> plainRows(const std::vector<TranscriptEntry>& entries) {
    auto scroll = std::make_unique<QScrollArea>();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (std::size_t i = 0; i < 20 && i < entries.size(); ++i) {
        column->addWidget(new QLabel(QStringLiteral("Today 9:41")));
        auto* text = new QLabel(qtText(entries[i].text));
        text->setWordWrap(true);
        column->addWidget(text);
        for (const char* title : {"Paste", "Copy", "Delete"}) column->addWidget(new QPushButton(title));
    }
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

void paint(QWidget& widget) {
    widget.resize(880, 640);
    widget.show();
    QCoreApplication::processEvents();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// Scrolls 40 pixels down (back up at the end) and draws again.
void scrollStep(QWidget& widget, QScrollArea& scroll) {
    QScrollBar* bar = scroll.verticalScrollBar();
    bar->setValue(bar->value() + 40 > bar->maximum() ? 0 : bar->value() + 40);
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

struct HistoryPage {
    HistoryPage() {
        for (const auto& entry : history()) harness.history->add(entry);
    }
    std::unique_ptr<HistoryView> make() {
        return std::make_unique<HistoryView>(*harness.coordinator, *harness.history, *harness.settings,
                                             MainWindowPorts{pasteboard, confirmations, speechEngine});
    }

    quenly::testing::CoordinatorHarness harness;
    platform::pasteboard::InMemoryPasteboard pasteboard;
    NoConfirmations confirmations;
    TessaroParakeetEngine speechEngine;
};

void BM_HistoryFirstPaint(benchmark::State& state) {
    bench::offscreenApplication();
    HistoryPage page;
    const auto entries = history();
    const double anchorSeconds = bench::cpuSecondsPerRun([&] { paint(*plainRows(entries)); }, 5);
    double subjectSeconds = 0;
    for (auto _ : state) subjectSeconds += bench::cpuSecondsPerRun([&] { paint(*page.make()); }, 1);
    subjectSeconds /= static_cast<double>(state.iterations());
    state.counters["ratio"] = subjectSeconds / anchorSeconds;
    state.counters["frameShare"] = subjectSeconds / bench::frameSeconds;
}
BENCHMARK(BM_HistoryFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HistoryScrollStep(benchmark::State& state) {
    bench::offscreenApplication();
    HistoryPage page;
    const auto view = page.make();
    paint(*view);
    // Rows past the first screen are built on later turns: scroll the whole page.
    while (!view->findChild<QWidget*>(QStringLiteral("historyRow.19"))) QCoreApplication::processEvents();
    auto* list = view->findChild<QScrollArea*>(QStringLiteral("historyList"));
    const auto anchor = plainRows(history());
    paint(*anchor);
    const double anchorSeconds = bench::cpuSecondsPerRun([&] { scrollStep(*anchor, *anchor); }, 50);
    double subjectSeconds = 0;
    for (auto _ : state) subjectSeconds += bench::cpuSecondsPerRun([&] { scrollStep(*view, *list); }, 1);
    subjectSeconds /= static_cast<double>(state.iterations());
    state.counters["ratio"] = subjectSeconds / anchorSeconds;
    state.counters["frameShare"] = subjectSeconds / bench::frameSeconds;
}
BENCHMARK(BM_HistoryScrollStep)->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace
