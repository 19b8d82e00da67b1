// The Notes page over a day of 200 notes of 300 characters with Markdown, on Qt's offscreen
// platform, each next to its anchor: the reader's first paint (the notes it builds before
// painting; the rest follow on later turns) against the same texts escaped into word-wrapped
// labels; one keystroke in a note's field against a bare plain-text field
// taking the same key; the Markdown of the notes, and of 20,000 unmatched openers, against
// escaping the same text. Each reports its ratio to the anchor and its share of a 60 Hz frame.
#include "app/DailyNoteWriter.hpp"
#include "app/DailyNotesStore.hpp"
#include "app/NotesDayDraftEditor.hpp"
#include "app/NotesMarkdown.hpp"
#include "app/ui/NotesDayHeader.hpp"
#include "app/ui/NotesEntryField.hpp"
#include "app/ui/NotesEntryRow.hpp"
#include "app/ui/NotesRichText.hpp"
#include "app/ui/NotesSectionView.hpp"
#include "app/ui/NotesView.hpp"
#include "app/ui/QtText.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include "bench/FrameShare.hpp"
#include "bench/HeapKeepsPages.hpp"
#include "bench/OffscreenApplication.hpp"
#include "bench/OverheadRounds.hpp"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quenly;

constexpr int notesPerDay = 200;

// Each run makes a new window, whose backing store and rendered image are megabytes: kept in
// the heap once touched, so that neither side pays fresh pages the other recycled (the
// application paints the page into a window that already exists).
const bool heapKeepsPages = bench::keepHeapPages();
const std::string day = "2025-12-11";

std::string noteText(int index) {
    const std::string phrase = "Call **Anna** about the *quarterly* report, see [notes](https://example.com) and `budget` ";
    std::string text = std::to_string(index) + " ";
    while (text.size() < 300) text += phrase;
    return text.substr(0, 300);
}

// A store whose folder holds one day of notes, written before the store reads it.
struct NotesDay {
    NotesDay() {
        const Date start = Date::fromUnixSeconds(1765442460);  // 2025-12-11 08:41 UTC
        DailyNoteDocument document{day, start, std::nullopt, {}};
        for (int i = 0; i < notesPerDay; ++i) {
            document.entries.push_back({platform::foundation::Uuid::random(), start.adding(i * 60.0), noteText(i),
                                        platform::foundation::Uuid::random()});
        }
        const auto file = folder / "daily-notes" / "2025" / "12" / (day + ".json");
        DailyNoteWriter::writeAtomically(DailyNoteSnapshot{2, document}.encoded(), file);
        store = std::make_unique<DailyNotesStore>(
            executor, folder / "daily-notes",
            platform::foundation::Calendar::iso8601(platform::foundation::TimeZone::fixed(3600)),
            std::make_shared<DailyNoteWriter>(executor, pool));
        entries = document.entries;
    }

    testsupport::TemporaryFolder folder;
    platform::runtime::ManualExecutor executor;
    platform::runtime::ThreadPool pool{1};
    std::unique_ptr<DailyNotesStore> store;
    std::shared_ptr<NotesDayDraftEditor> editor = NotesDayDraftEditor::create(executor);
    std::vector<DailyNoteEntry> entries;
};

void paint(QWidget& widget) {
    widget.resize(880, 640);
    widget.show();
    QCoreApplication::processEvents();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

void BM_ReaderFirstPaint(benchmark::State& state) {
    bench::offscreenApplication();
    NotesDay notes;
    const auto anchor = [&] {
        QScrollArea scroll;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        for (const auto& entry : notes.entries) {
            auto* label = new QLabel(qtText(entry.text).toHtmlEscaped());
            label->setWordWrap(true);
            column->addWidget(label);
        }
        scroll.setWidgetResizable(true);
        scroll.setWidget(content);
        paint(scroll);
    };
    const auto subject = [&] {
        NotesView page(*notes.store, notes.editor);
        paint(page);
    };
    const double anchorSeconds = bench::secondsPerRun(anchor, 5);
    double subjectSeconds = 0;
    for (auto _ : state) subjectSeconds += bench::secondsPerRun(subject, 1);
    subjectSeconds /= static_cast<double>(state.iterations());
    state.counters["ratio"] = subjectSeconds / anchorSeconds;
    state.counters["frameShare"] = subjectSeconds / bench::frameSeconds;
}
BENCHMARK(BM_ReaderFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

void typeOneKey(QWidget& field) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&field, &release);
    field.repaint();
}

void BM_KeystrokeInANoteField(benchmark::State& state) {
    bench::offscreenApplication();
    NotesDay notes;
    NotesView page(*notes.store, notes.editor);
    paint(page);
    page.dayHeader()->editButton().click();
    // The whole day in editing, as the reader holds it once settled.
    notes.executor.runUntilIdle();
    QCoreApplication::processEvents();
    NotesEntryField* field = page.sections().front()->rows().front()->field();
    field->setFocus();
    QPlainTextEdit bare(qtText(notes.entries.front().text));
    bare.resize(600, 80);
    bare.show();
    QCoreApplication::processEvents();
    const double anchorSeconds = bench::secondsPerRun([&] { typeOneKey(bare); }, 200);
    double subjectSeconds = 0;
    for (auto _ : state) {
        subjectSeconds += bench::secondsPerRun(
            [&] {
                typeOneKey(*field);
                notes.executor.runUntilIdle();
            },
            1);
    }
    subjectSeconds /= static_cast<double>(state.iterations());
    state.counters["ratio"] = subjectSeconds / anchorSeconds;
    state.counters["frameShare"] = subjectSeconds / bench::frameSeconds;
}
BENCHMARK(BM_KeystrokeInANoteField)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Rounds of a few runs of each side, the order alternating, on the CPU clock: a busy moment
// slows one round rather than the one measurement of the anchor. Medians are compared.
void markdownAgainstEscaping(benchmark::State& state, const std::vector<std::string>& texts) {
    std::vector<QString> qtTexts;
    for (const auto& text : texts) qtTexts.push_back(qtText(text));
    constexpr int runsPerRound = 5;
    const auto anchor = [&] {
        for (int run = 0; run < runsPerRound; ++run) {
            for (const auto& text : qtTexts) benchmark::DoNotOptimize(text.toHtmlEscaped());
        }
    };
    const auto subject = [&] {
        for (int run = 0; run < runsPerRound; ++run) {
            for (const auto& text : texts) {
                benchmark::DoNotOptimize(notesRichText(NotesMarkdown::attributed(text), Qt::blue));
            }
        }
    };
    std::vector<double> anchorSeconds;
    std::vector<double> subjectSeconds;
    bool anchorFirst = true;
    for (auto _ : state) {
        if (anchorFirst) anchorSeconds.push_back(bench::cpuSecondsOf(anchor) / runsPerRound);
        subjectSeconds.push_back(bench::cpuSecondsOf(subject) / runsPerRound);
        if (!anchorFirst) anchorSeconds.push_back(bench::cpuSecondsOf(anchor) / runsPerRound);
        anchorFirst = !anchorFirst;
    }
    const double subjectMedian = bench::medianOf(subjectSeconds);
    state.counters["ratio"] = subjectMedian / bench::medianOf(anchorSeconds);
    state.counters["frameShare"] = subjectMedian / bench::frameSeconds;
}

void BM_MarkdownOfADay(benchmark::State& state) {
    std::vector<std::string> texts;
    for (int i = 0; i < notesPerDay; ++i) texts.push_back(noteText(i));
    markdownAgainstEscaping(state, texts);
}
BENCHMARK(BM_MarkdownOfADay)->Unit(benchmark::kMicrosecond)->Iterations(101);

void BM_MarkdownOfUnmatchedOpeners(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "[* ";
    markdownAgainstEscaping(state, {text});
}
BENCHMARK(BM_MarkdownOfUnmatchedOpeners)->Unit(benchmark::kMicrosecond)->Iterations(101);

}  // namespace
