// The status panel on Qt's offscreen platform: opening it as the application does (the panel
// and its card with three recent transcripts and the sound player are built once; each opening
// places, shows and first paints it) against a QMenu of as many entries, built once and popped
// up, in alternating rounds; and a spectrum update of the open card against a whole-card repaint, with the share of
// the card it repainted. Each reports, in CPU time, its ratio to the anchor and its share of a
// 60 Hz frame.
#include "app/FrameClock.hpp"
#include "app/SoundSpectrum.hpp"
#include "app/StatusPanelContentSize.hpp"
#include "app/ui/MenuBarView.hpp"
#include "app/ui/StatusPanelController.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "bench/OverheadRounds.hpp"
#include "platform/ui/QtPanelEventSources.hpp"
#include "platform/ui/QtPointerSource.hpp"
#include "platform/ui/QtScreenProvider.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"

#include <QMenu>
#include <QPaintEvent>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quenly;

// The card's entries that take a click: three transcripts, Settings and Quit.
constexpr int menuEntries = 5;

// Adds up the area of every region painted on the widget.
class PaintedArea : public QObject {
public:
    double area = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) area += rect.width() * rect.height();
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Panel : quenly::testing::MainWindowServices {
    Panel() {
        for (int n = 1; n <= 3; ++n) {
            TranscriptEntry entry;
            entry.id = Uuid::random();
            entry.createdAt = Date{1000.0 + n};
            entry.text = "A transcript of a few words, number " + std::to_string(n);
            history.add(entry);
        }
    }
    ~Panel() {
        player.reset();
        library.reset();
        executor.stop();
    }

    MenuBarContent content() {
        return MenuBarContent{.dictation = dictation,
                              .readiness = readiness,
                              .history = history,
                              .settings = settings,
                              .soundPlayer = *player,
                              .soundLibrary = *library,
                              .contentSize = size,
                              .openSettings = {},
                              .openSounds = {},
                              .quit = {}};
    }
    std::unique_ptr<MenuBarView> open() {
        auto view = std::make_unique<MenuBarView>(content(), frames);
        view->resize(MenuBarView::width, view->fittingHeight());
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    StatusPanelContentSize size;
    FrameClock frames{executor, executor.clock()};
};

// The CPU seconds `run` takes, on average over `runs` runs, each followed by an untimed `reset`,
// less what reading the clock around a run costs (a system call, not negligible beside a short
// run). CPU time: Qt's raster engine hands large fills to its own threads, and wall time on a
// shared machine is at the mercy of load.
template <typename Run, typename Reset>
double cpuSecondsPerRun(Run run, Reset reset, int runs) {
    double total = 0;
    double clock = 0;
    for (int index = 0; index < runs; ++index) {
        total += bench::cpuSecondsOf(run);
        reset();
        clock += bench::cpuSecondsOf([] {});
    }
    return (total - clock) / runs;
}

// The application closes the panel inside its event loop, so what the closing leaves for
// deletion goes on its next turn; outside a loop Qt keeps such deletions pending for good, and
// every later turn walks past them.
void settleClosing() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Rounds of a few openings of each, the order alternating: a busy moment slows one round
// rather than one side. The medians of the rounds are compared.
void BM_OpeningAgainstAMenuOfAsManyEntries(benchmark::State& state) {
    bench::offscreenApplication();
    Panel panel;
    // Built as the application builds it, under a tray icon at the top of the screen.
    StatusPanelController controller(
        StatusPanelPorts{.anchor = [] { return std::optional(platform::ui::Rect{{600, 700}, {24, 24}}); },
                         .screens = std::make_shared<platform::ui::QtScreenProvider>(),
                         .pointer = std::make_shared<platform::ui::QtPointerSource>(),
                         .events = std::make_shared<platform::ui::QtPanelEventSources>(),
                         .executor = panel.executor,
                         .frames = panel.frames},
        panel.content());
    QMenu menu;
    for (int entry = 0; entry < menuEntries; ++entry) menu.addAction(QStringLiteral("Entry %1").arg(entry));
    constexpr int openingsPerRound = 20;
    const auto menuRound = [&] {
        return cpuSecondsPerRun(
            [&] {
                menu.popup(QPoint(0, 0));
                QCoreApplication::processEvents();
            },
            [&] {
                menu.hide();
                settleClosing();
            },
            openingsPerRound);
    };
    const auto panelRound = [&] {
        return cpuSecondsPerRun(
            [&] {
                controller.show();
                QCoreApplication::processEvents();
            },
            [&] {
                controller.orderOut();
                settleClosing();
            },
            openingsPerRound);
    };
    std::vector<double> menuSeconds, panelSeconds;
    bool menuFirst = true;
    for (auto _ : state) {
        if (menuFirst) menuSeconds.push_back(menuRound());
        panelSeconds.push_back(panelRound());
        if (!menuFirst) menuSeconds.push_back(menuRound());
        menuFirst = !menuFirst;
    }
    const double panelMedian = bench::medianOf(panelSeconds);
    state.counters["ratio"] = panelMedian / bench::medianOf(menuSeconds);
    state.counters["frameShare"] = panelMedian / bench::frameSeconds;
}
BENCHMARK(BM_OpeningAgainstAMenuOfAsManyEntries)->Iterations(51);

void BM_SpectrumUpdateAgainstWholeCardRepaint(benchmark::State& state) {
    bench::offscreenApplication();
    platform::ui::ReduceMotion::setOverride(true);
    Panel panel;
    const auto view = panel.open();
    PaintedArea painted;
    view->installEventFilter(&painted);
    std::vector<float> low(SoundSpectrum::bandCount, 0.2f), high(SoundSpectrum::bandCount, 0.8f);
    bool flip = false;
    const auto update = [&] {
        panel.player->spectrum().setBands((flip = !flip) ? high : low);
        QCoreApplication::processEvents();
    };
    // Rounds of a run of each, the order alternating, each run timed as a whole.
    constexpr int runsPerRound = 100;
    const auto perRun = [](auto work) {
        return bench::cpuSecondsOf([&] {
                   for (int run = 0; run < runsPerRound; ++run) work();
               }) /
               runsPerRound;
    };
    std::vector<double> wholeSeconds, updateSeconds;
    double updatedArea = 0;
    bool wholeFirst = true;
    for (auto _ : state) {
        if (wholeFirst) wholeSeconds.push_back(perRun([&] { view->repaint(); }));
        const double before = painted.area;
        updateSeconds.push_back(perRun(update));
        updatedArea += painted.area - before;
        if (!wholeFirst) wholeSeconds.push_back(perRun([&] { view->repaint(); }));
        wholeFirst = !wholeFirst;
    }
    const double updateMedian = bench::medianOf(updateSeconds);
    const double updates = static_cast<double>(updateSeconds.size()) * runsPerRound;
    state.counters["ratio"] = updateMedian / bench::medianOf(wholeSeconds);
    state.counters["frameShare"] = updateMedian / bench::frameSeconds;
    state.counters["repaintedShare"] = updatedArea / updates / (MenuBarView::width * static_cast<double>(view->height()));
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}
BENCHMARK(BM_SpectrumUpdateAgainstWholeCardRepaint)->Iterations(51);

}  // namespace
