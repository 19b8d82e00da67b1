// Arranging the pill, offscreen at 1440 × 875. A drag step that moves the snapped guide
// (clamp, snap, move, repaint of the two spots that change) next to a full repaint of the
// guide panel measured in the same run; and one hover tick of the shown pill under a still
// pointer. It reports the step's ratio to the full repaint and each one's share of a 60 Hz
// frame.
#include "app/FrameClock.hpp"
#include "app/PillGuideModel.hpp"
#include "app/PillPlacementGeometry.hpp"
#include "app/RecordingOverlayController.hpp"
#include "app/ui/PillGuideView.hpp"
#include "platform/ui/OverlayWindow.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"

#include "OffscreenApplication.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>

namespace {

using namespace quenly;
using platform::ui::Point;

constexpr double frameSeconds = 1.0 / 60;
const platform::ui::Rect screen{{0, 0}, {1440, 875}};

template <typename Run>
double secondsPerRun(Run run, int runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_DragStepThatChangesTheGuide(benchmark::State& state) {
    bench::offscreenApplication();
    platform::runtime::ManualExecutor executor;
    FrameClock clock(executor, executor.clock());
    PillGuideModel model;
    const auto guides = PillPlacementGeometry::guides(screen, PillPlacementGeometry::panelSize);
    std::vector<Point> centres;
    for (const auto& origin : guides) centres.push_back({origin.x + 109, 875 - (origin.y + 30)});
    model.points.set(centres);
    model.glassSize.set({202, 44});
    // Reduced motion: each step lands at once, so one repaint shows it.
    PillGuideView view(model, WaveformPalette::ember, clock, [] { return true; });
    view.resize(1440, 875);
    // With `opaque`, as without a compositor: solid spots, the window cut to them on each change.
    QRegion shape;
    view.setDrawnShapeChanged(
        [&shape](const QPainterPath& drawn) { shape = platform::ui::OverlayWindow::regionOf(drawn); });
    view.setDrawsOpaque(state.range(0) != 0);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);

    const double fullSeconds = secondsPerRun(
        [&] {
            image.fill(Qt::transparent);
            view.render(&image);
        },
        20);
    // Back and forth between the bottom row's centre and two-thirds guides.
    const std::array<Point, 2> proposals{Point{615, 30}, Point{848, 26}};
    std::size_t step = 0;
    const auto dragStep = [&] {
        const Point proposed = proposals[step++ % proposals.size()];
        Point origin = PillPlacementGeometry::clamped(proposed, screen, PillPlacementGeometry::panelSize);
        const auto snapped = PillPlacementGeometry::magnetizedGuide(origin, guides);
        if (snapped) origin = guides[*snapped];
        benchmark::DoNotOptimize(origin);
        const auto previous = model.activeIndex.value();
        model.activeIndex.set(snapped);
        QRegion changed(view.spotRect(*snapped));
        if (previous) changed += view.spotRect(*previous);
        view.render(&image, changed.boundingRect().topLeft(), changed);
    };
    double stepSeconds = 0;
    for (auto _ : state) stepSeconds += secondsPerRun(dragStep, 1);
    stepSeconds /= static_cast<double>(state.iterations());
    state.counters["ratioToFullRepaint"] = stepSeconds / fullSeconds;
    state.counters["frameShare"] = stepSeconds / frameSeconds;
    state.counters["fullRepaintFrameShare"] = fullSeconds / frameSeconds;
}

void BM_HoverTickUnderAStillPointer(benchmark::State& state) {
    testing::CoordinatorHarness h;
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    auto panel = std::make_unique<testing::FakeOverlayPanel>(h.executor.clock());
    auto pointer = std::make_shared<testing::FakePointer>();
    RecordingOverlayController controller(
        *h.coordinator, OverlayServices{h.executor, std::make_shared<testing::FakeScreens>(), pointer,
                                        [] { return false; }, std::make_shared<testing::FakeAnnouncer>(),
                                        std::make_shared<testing::FakeHaptics>(), std::move(panel),
                                        [](PillGuideModel&) { return std::make_unique<testing::FakeGuidePanel>(); }});
    h.startRecording();
    pointer->at = {720, 58};
    h.executor.advance(1);
    double tickSeconds = 0;
    for (auto _ : state) {
        tickSeconds += secondsPerRun([&] { h.executor.advance(RecordingOverlayController::hoverInterval); }, 1);
    }
    tickSeconds /= static_cast<double>(state.iterations());
    state.counters["frameShare"] = tickSeconds / frameSeconds;
}

}  // namespace

BENCHMARK(BM_DragStepThatChangesTheGuide)->ArgName("opaque")->Arg(0)->Arg(1)->Iterations(400);
BENCHMARK(BM_HoverTickUnderAStillPointer)->Iterations(400);
