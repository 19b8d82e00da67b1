// One step of a window-transparency drag on Qt's offscreen platform: the store publishes the
// value without writing the file and the 880 by 640 main window repaints its backdrop, next
// to the anchor: the same rectangle and two gradients painted with QPainter on a window of
// the same size. It reports its ratio to the anchor and its share of a 60 Hz frame.
#include "app/ui/MainWindowView.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace quenly;
using namespace quenly::testing;

constexpr QSize windowSize{880, 640};

// The backdrop's work by hand: a filled rectangle and a wash of two gradients.
class Anchor : public QWidget {
public:
    double translucency = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF area(rect());
        painter.fillRect(area, QColor(236, 236, 236));
        painter.setOpacity(1 - translucency);
        QLinearGradient top(area.topLeft(), QPointF(area.left(), area.center().y()));
        top.setColorAt(0, QColor(255, 45, 85, 40));
        top.setColorAt(1, Qt::transparent);
        painter.fillRect(area, top);
        QLinearGradient bottom(area.bottomLeft(), QPointF(area.left(), area.center().y()));
        bottom.setColorAt(0, QColor(255, 149, 0, 30));
        bottom.setColorAt(1, Qt::transparent);
        painter.fillRect(area, bottom);
    }
};

void BM_TranslucencyStepDuringADrag(benchmark::State& state) {
    bench::offscreenApplication();
    MainWindowServices services;
    MainWindowView view(services.content(), services.ports(), false);
    view.resize(windowSize);
    view.show();
    Anchor anchorView;
    anchorView.resize(windowSize);
    anchorView.show();
    QCoreApplication::processEvents();

    services.settings.setMainWindowTranslucencyIsAdjusting(true);
    int step = 0;
    const auto subject = [&] {
        step = (step + 1) % 1000;
        services.settings.setMainWindowTranslucency(step / 1000.0);
        QCoreApplication::processEvents();
    };
    const auto anchor = [&] {
        step = (step + 1) % 1000;
        anchorView.translucency = step / 1000.0;
        anchorView.update();
        QCoreApplication::processEvents();
    };
    bench::reportAgainstAnchor(state, subject, anchor);
    services.settings.setMainWindowTranslucencyIsAdjusting(false);
}
BENCHMARK(BM_TranslucencyStepDuringADrag)->Unit(benchmark::kMicrosecond);

}  // namespace
