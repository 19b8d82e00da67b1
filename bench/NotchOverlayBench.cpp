// One frame of the notch bubble at pixel ratio 2 (828 × 220 px) on Qt's offscreen platform:
// the voice envelope, about 160 outline samples, the path, the rim's three blurred strokes and
// the fill, reported as a share of a 60 Hz frame; the rim's blur against Qt's own blur effect on
// the same layer and radius; and the heap allocations of sampling and path building after the
// first frame.
#include "app/NotchVoiceEnvelope.hpp"
#include "app/ui/NotchBlobShape.hpp"
#include "app/ui/NotchRim.hpp"
#include "platform/ui/ImageBlur.hpp"
#include "platform/ui/OverlayWindow.hpp"
#include "tests/support/AllocationCounter.hpp"

#include "OffscreenApplication.hpp"

#include <QApplication>
#include <QConicalGradient>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

using namespace quenly;

constexpr double frameSeconds = 1.0 / 60;
const QSizeF panel(414, 110);
const QSizeF notch(186, 26);

QConicalGradient rimGradient() {
    QConicalGradient gradient(QPointF(207, 18), 0);
    const auto colors = NotchRim::liveColors(WaveformPalette::ocean);
    for (std::size_t i = 0; i < colors.size(); ++i) gradient.setColorAt(double(i) / double(colors.size() - 1), colors[i]);
    return gradient;
}

struct Frame {
    NotchVoiceEnvelope envelope;
    QPainterPath path;
    std::vector<NotchBlobShape::Sample> samples;
    int index = 0;

    void outline() {
        envelope.advance(0.3 + 0.2 * std::sin(index++ * 0.1), frameSeconds, true);
        const double voice = envelope.voice;
        const NotchBlobShape shape{{314, 36}, 0.5 + 8.5 * voice, voice, notch, envelope.phase};
        shape.path(QRectF(QPointF(0, 0), panel), path, samples);
    }
};

// With `opaque`, as without a compositor: no glow, and the panel cut to the bubble at rest.
void BM_NotchFrame(benchmark::State& state) {
    const bool opaque = state.range(0) != 0;
    bench::offscreenApplication();
    QImage canvas((panel * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2);
    const QConicalGradient gradient = rimGradient();
    Frame frame;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        canvas.fill(Qt::transparent);
        frame.outline();
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        if (opaque) {
            const NotchBlobShape rest{{314, 36}, 0, 0, notch, 0};
            benchmark::DoNotOptimize(platform::ui::OverlayWindow::regionOf(rest.path(QRectF(QPointF(0, 0), panel))));
        } else {
            NotchRim::paintGlow(painter, frame.path, gradient, 0.8, panel);
        }
        painter.fillPath(frame.path, Qt::black);
        painter.end();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["samples"] = double(frame.samples.size());
    state.counters["shareOfFrame"] = seconds / double(state.iterations()) / frameSeconds;
}
BENCHMARK(BM_NotchFrame)->ArgName("opaque")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The widest rim layer, 22 wide and blurred by 18 (36 px at this ratio).
QImage rimLayer() {
    QImage layer((panel * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    Frame frame;
    frame.outline();
    painter.strokePath(frame.path, QPen(QBrush(rimGradient()), 22, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    return layer;
}

void BM_RimBlur(benchmark::State& state) {
    bench::offscreenApplication();
    const QImage layer = rimLayer();
    for (auto _ : state) benchmark::DoNotOptimize(platform::ui::ImageBlur::blurred(layer, 36));
}
BENCHMARK(BM_RimBlur)->Unit(benchmark::kMillisecond);

void BM_QtBlurEffect(benchmark::State& state) {
    bench::offscreenApplication();
    const QImage layer = rimLayer();
    QGraphicsScene scene;
    auto* item = scene.addPixmap(QPixmap::fromImage(layer));
    auto* effect = new QGraphicsBlurEffect;
    effect->setBlurRadius(36);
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
BENCHMARK(BM_QtBlurEffect)->Unit(benchmark::kMillisecond);

void BM_OutlineAllocations(benchmark::State& state) {
    if (!testsupport::allocationCountingWorks()) {
        state.SkipWithError("allocation counting does not work in this build");
        return;
    }
    Frame frame;
    frame.outline();  // the buffers grow once
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = testsupport::countedAllocations.load();
        {
            testsupport::CountingScope counting;
            frame.outline();
        }
        allocations += testsupport::countedAllocations.load() - before;
    }
    state.counters["allocationsPerFrame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_OutlineAllocations);

}  // namespace
