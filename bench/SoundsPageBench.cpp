// The Sounds page with 60 cards (the three noises and 57 packs of the loopback hub's
// catalog) on Qt's offscreen platform: one progress publication of a downloading pack whose
// panel is open, against a full repaint of the page in the same run, with the shares of the
// page it repainted and that it repainted outside that card and the panel; and
// building and laying out the page. Each reports its share of a 60 Hz frame.
#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/FrameClock.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/ui/PlaylistCard.hpp"
#include "app/ui/SoundsView.hpp"
#include "app/ui/TracklistPanel.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <QPaintEvent>
#include <QRegion>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quenly;

constexpr int packCount = 57;
constexpr QSize pageSize(900, 640);

// The catalog's packs: one track each; the first one's file never ends, slowly.
std::vector<SoundPack> servedPacks(testsupport::LoopbackHub& hub) {
    std::vector<SoundPack> packs;
    for (int n = 0; n < packCount; ++n) {
        SoundPackTrack track;
        track.id = "t" + std::to_string(n);
        track.title = "Track " + std::to_string(n);
        track.artist = "Artist";
        track.file = track.id + ".m4a";
        track.bytes = std::int64_t{1} << 30;
        track.sha256 = std::string(64, '0');
        track.seconds = 180;
        testsupport::HubAnswer answer;
        answer.generatedSize = static_cast<std::uint64_t>(track.bytes);
        answer.chunkDelayMicroseconds = 2000;
        hub.serve("/sounds/" + track.file, answer);
        packs.push_back({"p" + std::to_string(n), "Pack " + std::to_string(n), "A pack",
                         n % 2 ? SoundPack::Kind::music : SoundPack::Kind::ambient, "leaf", {track}});
    }
    testsupport::HubAnswer catalog;
    catalog.body = encodeSoundPackCatalog(SoundPackCatalog{1, packs});
    hub.serve("/sounds/catalog.json", catalog);
    return packs;
}

struct Services {
    Services() {
        defaults->setString("soundPackBaseURL", hub.baseUrl() + "/sounds/");
        library->refreshCatalog();
        executor.runUntil([&] { return library->catalogState().kind != SoundPackLibrary::CatalogState::Kind::loading; });
    }
    ~Services() {
        player.reset();
        library.reset();
        executor.stop();
    }

    testsupport::LoopbackHub hub;
    std::vector<SoundPack> packs = servedPacks(hub);
    testsupport::TemporaryFolder folder;
    platform::runtime::ManualExecutor executor;
    platform::runtime::ThreadPool pool{1};
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    std::shared_ptr<SoundPackLibrary> library =
        SoundPackLibrary::create(folder / "SoundPacks", {.main = executor, .workers = pool, .defaults = defaults});
    std::shared_ptr<AudioDeviceRouter> router = AudioDeviceRouter::create(
        defaults, std::make_shared<quenly::testing::FakeAudioHardware>(), executor, false);
    std::shared_ptr<BackgroundSoundPlayer> player = BackgroundSoundPlayer::create(
        *router, *library, defaults,
        {.main = executor, .engineQueue = std::make_shared<platform::runtime::ManualExecutor>()});
    FrameClock frames{executor, executor.clock()};
};

// What the page's widgets repaint, in the page's coordinates. Ancestors of a see-through
// widget repaint beneath it, clipped to its rectangle: only the region counts.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget& page) : page_(page) { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }

    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Paint || !widget || (widget != &page_ && !page_.isAncestorOf(widget))) {
            return false;
        }
        painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(&page_, QPoint()));
        return false;
    }

private:
    QWidget& page_;
};

QRegion placeIn(QWidget& page, QWidget& widget) { return QRect(widget.mapTo(&page, QPoint()), widget.size()); }

double area(const QRegion& region) {
    double total = 0;
    for (const QRect& rect : region) total += static_cast<double>(rect.width()) * rect.height();
    return total;
}

void BM_ProgressPublicationAgainstFullPageRepaint(benchmark::State& state) {
    bench::offscreenApplication();
    platform::ui::ReduceMotion::setOverride(true);
    Services services;
    const SoundPack& pack = services.packs.front();
    SoundsView page(*services.player, *services.library, services.defaults, services.frames, {});
    page.resize(pageSize);
    page.show();
    QCoreApplication::processEvents();
    services.library->download(pack);
    page.openPlaylist(SoundSelection::pack(pack.id));
    QCoreApplication::processEvents();
    PlaylistCard* card = page.findChild<PlaylistCard*>(QString::fromStdString("card.pack:" + pack.id));
    std::size_t publications = 0;
    const auto observation = services.library->subscribeInstallStates([&](const auto&) { ++publications; });
    const auto nextPublication = [&] {
        const std::size_t seen = publications;
        services.executor.runUntil([&] { return publications > seen; });
    };
    nextPublication();
    QCoreApplication::processEvents();

    const double fullSeconds = bench::secondsPerRun([&] { page.repaint(); }, 50);
    PaintRecorder recorder(page);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        nextPublication();
        state.ResumeTiming();
        seconds += bench::secondsPerRun([] { QCoreApplication::processEvents(); }, 1);
    }
    seconds /= static_cast<double>(state.iterations());
    state.counters["ratio"] = seconds / fullSeconds;
    state.counters["frameShare"] = seconds / bench::frameSeconds;
    // Of the page, the part any publication repainted: the card and the panel's progress.
    state.counters["repaintedShare"] = area(recorder.painted) / (pageSize.width() * pageSize.height());
    // Of the page, what was repainted outside that card and the panel: none.
    const QRegion outside = recorder.painted - placeIn(page, *card) - placeIn(page, *page.panel());
    state.counters["outsideShare"] = area(outside) / (pageSize.width() * pageSize.height());
    services.library->cancelDownload(pack);
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}
BENCHMARK(BM_ProgressPublicationAgainstFullPageRepaint)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_BuildAndLayOutThePage(benchmark::State& state) {
    bench::offscreenApplication();
    platform::ui::ReduceMotion::setOverride(true);
    Services services;
    double seconds = 0;
    for (auto _ : state) {
        seconds += bench::secondsPerRun(
            [&] {
                SoundsView page(*services.player, *services.library, services.defaults, services.frames, {});
                page.resize(pageSize);
                page.show();
                QCoreApplication::processEvents();
                benchmark::DoNotOptimize(page.cards().size());
            },
            1);
    }
    state.counters["frameShare"] = seconds / static_cast<double>(state.iterations()) / bench::frameSeconds;
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}
BENCHMARK(BM_BuildAndLayOutThePage)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
