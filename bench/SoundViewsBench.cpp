// The Sounds views on Qt's offscreen platform at a pixel ratio of 2: a spectrum update of the
// now-playing bar next to the anchor, a full repaint of the same bar, with the share of the
// bar it repainted; and a pulse frame of a playing 92-point cover. Each reports its share of
// a 60 Hz frame.
#include "app/FrameClock.hpp"
#include "app/SoundSpectrum.hpp"
#include "app/ui/NowPlayingBar.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "bench/SoundServices.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/ui/ReduceMotion.hpp"

#include <QPaintEvent>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace quenly;

QApplication& application() {
    static QApplication& app = []() -> QApplication& {
        setenv("QT_SCALE_FACTOR", "2", 1);
        return bench::offscreenApplication();
    }();
    return app;
}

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

void BM_SpectrumUpdateAgainstFullBarRepaint(benchmark::State& state) {
    application();
    platform::ui::ReduceMotion::setOverride(true);
    bench::SoundServices services;
    NowPlayingBar bar(*services.player, *services.library, services.player->spectrum(), services.frames,
                      [](const SoundSelection&) {});
    bar.resize(760, 66);
    bar.show();
    QCoreApplication::processEvents();
    PaintedArea painted;
    bar.installEventFilter(&painted);
    std::vector<float> low(SoundSpectrum::bandCount, 0.2f), high(SoundSpectrum::bandCount, 0.8f);
    bool flip = false;
    const auto update = [&] {
        services.player->spectrum().setBands((flip = !flip) ? high : low);
        QCoreApplication::processEvents();
    };
    const auto fullRepaint = [&] { bar.repaint(); };
    const double fullSeconds = bench::secondsPerRun(fullRepaint, 200);
    painted.area = 0;
    int updates = 0;
    double updateSeconds = 0;
    for (auto _ : state) {
        updateSeconds += bench::secondsPerRun(update, 1);
        ++updates;
    }
    updateSeconds /= updates;
    state.counters["ratio"] = updateSeconds / fullSeconds;
    state.counters["frameShare"] = updateSeconds / bench::frameSeconds;
    // Of the bar's area, what each update repainted (the spectrum's 190 × 26 of 760 × 66).
    state.counters["repaintedShare"] = painted.area / updates / (760.0 * 66.0);
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}
BENCHMARK(BM_SpectrumUpdateAgainstFullBarRepaint);

void BM_PulseFrameOfAPlayingCover(benchmark::State& state) {
    application();
    platform::ui::ReduceMotion::setOverride(false);
    platform::runtime::ManualExecutor executor;
    FrameClock frames(executor, executor.clock());
    SoundArtwork cover(SoundArtworkPalette::forID("noise-brown"), "moon.haze", &frames);
    cover.resize(92, 92);
    cover.show();
    cover.setPlaying(true);
    QCoreApplication::processEvents();
    double seconds = 0;
    for (auto _ : state) {
        seconds += bench::secondsPerRun(
            [&] {
                executor.advance(FrameClock::frameInterval);
                QCoreApplication::processEvents();
            },
            1);
    }
    state.counters["frameShare"] = seconds / static_cast<double>(state.iterations()) / bench::frameSeconds;
    cover.setPlaying(false);
    executor.stop();
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}
BENCHMARK(BM_PulseFrameOfAPlayingCover);

}  // namespace
