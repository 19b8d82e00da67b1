// The Sounds page with 60 cards (the three noises and 57 packs of the loopback hub's
// catalog) on Qt's offscreen platform: one progress publication of a downloading pack whose
// panel is open, against a full repaint of the page in the same run, with the shares of the
// page it repainted and that it repainted outside that card and the panel; and
// building and laying out the page. Each reports its share of a 60 Hz frame.
#include "app/SoundPackLibrary.hpp"
#include "app/ui/PlaylistCard.hpp"
#include "app/ui/SoundsView.hpp"
#include "app/ui/TracklistPanel.hpp"
#include "bench/FrameShare.hpp"
#include "bench/OffscreenApplication.hpp"
#include "bench/SoundServices.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/support/LoopbackHub.hpp"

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
        sound.defaults->setString("soundPackBaseURL", hub.baseUrl() + "/sounds/");
        sound.library->refreshCatalog();
        sound.executor.runUntil(
            [&] { return sound.library->catalogState().kind != SoundPackLibrary::CatalogState::Kind::loading; });
    }

    testsupport::LoopbackHub hub;
    std::vector<SoundPack> packs = servedPacks(hub);
    bench::SoundServices sound;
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
    bench::SoundServices& sound = services.sound;
    SoundsView page(*sound.player, *sound.library, sound.defaults, sound.frames, {});
    page.resize(pageSize);
    page.show();
    QCoreApplication::processEvents();
    sound.library->download(pack);
    page.openPlaylist(SoundSelection::pack(pack.id));
    QCoreApplication::processEvents();
    PlaylistCard* card = page.findChild<PlaylistCard*>(QString::fromStdString("card.pack:" + pack.id));
    std::size_t publications = 0;
    const auto observation = sound.library->subscribeInstallStates([&](const auto&) { ++publications; });
    const auto nextPublication = [&] {
        const std::size_t seen = publications;
        sound.executor.runUntil([&] { return publications > seen; });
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
    sound.library->cancelDownload(pack);
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}
BENCHMARK(BM_ProgressPublicationAgainstFullPageRepaint)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_BuildAndLayOutThePage(benchmark::State& state) {
    bench::offscreenApplication();
    platform::ui::ReduceMotion::setOverride(true);
    Services services;
    bench::SoundServices& sound = services.sound;
    double seconds = 0;
    for (auto _ : state) {
        seconds += bench::secondsPerRun(
            [&] {
                SoundsView page(*sound.player, *sound.library, sound.defaults, sound.frames, {});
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
