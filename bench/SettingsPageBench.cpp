// The Settings page on Qt's offscreen platform, General tab shown. One download report goes
// through the readiness model and repaints what it changed, next to the anchor: a bare
// progress bar and label set to the same value and repainted. Building the General tab is measured alone.
// Each reports its share of a 60 Hz frame; the report also its ratio to the anchor.
#include "app/AudioDeviceRouter.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/LoginItemController.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "app/UpdateController.hpp"
#include "app/ui/SettingsView.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/SettingsServiceFakes.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace quenly;
using namespace quenly::testing;

struct Page {
    CoordinatorHarness harness;
    DictationReadinessModel readiness{*harness.coordinator};
    LoginItemController loginItem{std::make_shared<FakeLoginItemService>()};
    UpdateController updates{hostBundle("/opt/Vellora.app", "org.vellora", std::nullopt), harness.executor};
    std::shared_ptr<AudioDeviceRouter> router =
        AudioDeviceRouter::create(harness.defaults, std::make_shared<FakeAudioHardware>(), harness.executor, false);
    TessaroParakeetEngine engine;

    std::unique_ptr<SettingsView> make() {
        auto view = std::make_unique<SettingsView>(
            SettingsView::Services{*harness.coordinator, readiness, *harness.settings, updates, loginItem, *router,
                                   engine},
            SettingsDisclosure{readiness.settingsReadiness(), {}});
        ThemeEnvironment::set(view.get(), MainWindowTheme{});
        view->resize(720, 900);
        return view;
    }
};

void BM_DownloadReport(benchmark::State& state) {
    bench::offscreenApplication();
    Page page;
    const auto view = page.make();
    view->show();
    page.readiness.modelPreparation.set(ModelPreparationStage::downloading(0.01));
    QCoreApplication::processEvents();

    QWidget anchorView;
    auto* bar = new QProgressBar;
    auto* label = new QLabel;
    auto* row = new QHBoxLayout(&anchorView);
    row->addWidget(bar);
    row->addWidget(label);
    bar->setRange(0, 1000);
    // The same window size, so both flush the same surface.
    anchorView.resize(720, 900);
    anchorView.show();
    QCoreApplication::processEvents();

    int step = 0;
    const auto anchor = [&] {
        step = (step + 1) % 1000;
        bar->setValue(step);
        label->setText(QString::number(step / 10) + QStringLiteral("%"));
        QCoreApplication::processEvents();
    };
    const auto subject = [&] {
        step = (step + 1) % 1000;
        page.readiness.modelPreparation.set(ModelPreparationStage::downloading(step / 1000.0));
        // The page's update, then the repaint of what it marked.
        QCoreApplication::processEvents();
    };
    bench::reportAgainstAnchor(state, subject, anchor);
}
BENCHMARK(BM_DownloadReport)->Unit(benchmark::kMicrosecond);

void BM_BuildGeneralTab(benchmark::State& state) {
    bench::offscreenApplication();
    Page page;
    double seconds = 0;
    for (auto _ : state) {
        seconds += bench::secondsPerRun([&] { benchmark::DoNotOptimize(page.make()); }, 1);
    }
    state.counters["frameShare"] = seconds / static_cast<double>(state.iterations()) / bench::frameSeconds;
}
BENCHMARK(BM_BuildGeneralTab)->Unit(benchmark::kMicrosecond);

}  // namespace
