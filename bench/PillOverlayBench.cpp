// The pill's view, offscreen at pixel ratio 2 over the real coordinator of the tests' fakes,
// one repaint as a share of a 60 Hz frame, translucent and in the opaque form drawn without a
// compositor: the recording meter (glass, 28 bars, footer), the hovered controls over their
// blurred surface, and the transcribing wave with its blurred island. The kit's blur of the
// control surface's meter layer against Qt's own blur effect on the same layer and radius; and
// the heap allocations of the wave's levels and the bar geometry after the first frame.
#include "app/AudioWaveformGeometry.hpp"
#include "app/FrameClock.hpp"
#include "app/TranscribingWave.hpp"
#include "app/ui/AudioWaveformPainter.hpp"
#include "app/ui/RecordingOverlayView.hpp"
#include "platform/ui/ImageBlur.hpp"
#include "platform/ui/OverlayWindow.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"
#include "tests/support/AllocationCounter.hpp"

#include "FrameShare.hpp"
#include "OffscreenApplication.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

namespace {

using namespace quenly;
using namespace quenly::testing;

// The revealed pill over a coordinator the caller brings to the state it measures.
struct Pill {
    QApplication& application = bench::offscreenApplication();
    CoordinatorHarness h;
    OverlayPresentationModel presentation;
    FrameClock clock{h.executor, h.executor.clock()};
    RecordingOverlayView view{*h.coordinator, presentation, clock, [] { return false; },
                              std::make_shared<FakeHaptics>()};
    QImage canvas{QSize(436, 120), QImage::Format_ARGB32_Premultiplied};

    QRegion shape;

    // `opaque`: drawn as without a compositor, the panel cut to the glass on every change.
    explicit Pill(bool opaque = false) {
        canvas.setDevicePixelRatio(2);
        view.setDrawnShapeChanged([this](const QPainterPath& drawn) {
            shape = platform::ui::OverlayWindow::regionOf(drawn);
        });
        view.setDrawsOpaque(opaque);
        h.coordinator->prepareModel();
        settle();
        view.show();
        presentation.apply(OverlayMotionPlan::show(false), true);
        advance(0.3);
    }
    void settle() {
        h.executor.runUntilIdle();
        QCoreApplication::processEvents();
    }
    void advance(double seconds) {
        h.executor.advance(seconds);
        QCoreApplication::processEvents();
    }
    void record() {
        h.startRecording();
        for (int i = 0; i < 28; ++i) h.capture->levelHandler(0.2f + 0.025f * float(i));
        advance(0.3);
    }
    void repaint() {
        canvas.fill(Qt::transparent);
        view.render(&canvas);
    }
};

void reportFrameShare(benchmark::State& state, Pill& pill) {
    double seconds = 0;
    for (auto _ : state) seconds += bench::secondsPerRun([&] { pill.repaint(); }, 1);
    state.counters["frameShare"] = seconds / double(state.iterations()) / bench::frameSeconds;
}

void BM_RecordingMeter(benchmark::State& state) {
    Pill pill(state.range(0) != 0);
    pill.record();
    reportFrameShare(state, pill);
}
BENCHMARK(BM_RecordingMeter)->ArgName("opaque")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HoveredControls(benchmark::State& state) {
    Pill pill(state.range(0) != 0);
    pill.record();
    pill.presentation.isHovered.set(true);
    pill.advance(0.3);
    reportFrameShare(state, pill);
}
BENCHMARK(BM_HoveredControls)->ArgName("opaque")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TranscribingWave(benchmark::State& state) {
    Pill pill(state.range(0) != 0);
    pill.h.engine->transcriptions.holds = true;
    pill.record();
    pill.h.toggle();
    pill.advance(0.3);
    double seconds = 0;
    for (auto _ : state) {
        // Each frame the wave moves on.
        pill.advance(1.0 / 30);
        seconds += bench::secondsPerRun([&] { pill.repaint(); }, 1);
    }
    state.counters["frameShare"] = seconds / double(state.iterations()) / bench::frameSeconds;
}
BENCHMARK(BM_TranscribingWave)->ArgName("opaque")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The control surface's meter, 230 × 72 with room to spread, at pixel ratio 2; blurred by 6
// points (12 px).
QImage controlSurfaceLayer() {
    constexpr double margin = 9;
    QImage layer(QSize(2 * (230 + 2 * int(margin)), 2 * (72 + 2 * int(margin))), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.scale(2, 2);
    AudioWaveformPainter::paint(painter, QRectF(margin, margin, 230, 72), TranscribingWave::levels(0.3),
                                WaveformPalette::ocean, ColorScheme::dark);
    return layer;
}

// Blurred and drawn onto a target, as Qt's effect below draws its result.
void BM_KitBlur(benchmark::State& state) {
    bench::offscreenApplication();
    const QImage layer = controlSurfaceLayer();
    QImage target(layer.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        painter.drawImage(0, 0, platform::ui::ImageBlur::blurred(layer, 12));
        painter.end();
        benchmark::DoNotOptimize(target.bits());
    }
}
// Process time: Qt blurs on its thread pool.
BENCHMARK(BM_KitBlur)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_QtBlurEffect(benchmark::State& state) {
    bench::offscreenApplication();
    const QImage layer = controlSurfaceLayer();
    QGraphicsScene scene;
    auto* item = scene.addPixmap(QPixmap::fromImage(layer));
    auto* effect = new QGraphicsBlurEffect;
    effect->setBlurRadius(12);
    effect->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
    item->setGraphicsEffect(effect);
    QImage target(layer.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        scene.render(&painter, QRectF(target.rect()), QRectF(layer.rect()));
        painter.end();
        effect->update();
        benchmark::DoNotOptimize(target.bits());
    }
}
BENCHMARK(BM_QtBlurEffect)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_WaveAndBarAllocations(benchmark::State& state) {
    if (!testsupport::allocationCountingWorks()) {
        state.SkipWithError("allocation counting does not work in this build");
        return;
    }
    double t = 0;
    const auto frame = [&] {
        const auto levels = TranscribingWave::levels(t += 1.0 / 30);
        double total = AudioWaveformGeometry::barWidth(178, levels.size());
        for (const float level : levels) total += AudioWaveformGeometry::barHeight(20, level);
        benchmark::DoNotOptimize(total);
    };
    frame();
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = testsupport::countedAllocations.load();
        {
            testsupport::CountingScope counting;
            frame();
        }
        allocations += testsupport::countedAllocations.load() - before;
    }
    state.counters["allocationsPerFrame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_WaveAndBarAllocations);

}  // namespace
