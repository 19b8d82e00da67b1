/*
 * Checks the playlist card: its size, its clicks, the hover-driven corner control, what assistive
 * technology reads, and how it paints. Each test builds cards with card(), whose callbacks count
 * opens and primary actions, then places them in the fixture window with host() so they are
 * themed, laid out and painted. Hover comes from synthetic enter and leave events followed by
 * finishAnimations(). Painting is judged from screenshot pixels through the chroma and brightness
 * helpers, and reduced motion is forced on for every test and released afterwards.
 */
#include "app/ui/PlaylistCard.hpp"

#include "app/ui/PlaylistCoverControl.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QEnterEvent>
#include <QHBoxLayout>

#include <algorithm>

namespace quenly {
namespace {

using State = PlaylistCard::State;
using Kind = PlaylistCardModel::CoverButton::Kind;

// Spread between the strongest and weakest channel: 0 for any grey, and (200, 100, 50) gives 150,
// so it tells coloured ink from muted or neutral ink.
int chroma(QRgb pixel) {
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return std::max({r, g, b}) - std::min({r, g, b});
}

// Sum of the three channels, from 0 to 765; the white host gives 765, so anything lower means some
// shade or ink.
int brightness(QRgb pixel) { return qRed(pixel) + qGreen(pixel) + qBlue(pixel); }

// A pack with one track of 1,500,000 bytes, which the card reports as 1.5 MB; its title "Rain"
// feeds the tooltips and accessible names checked below.
SoundPlaylist rain() {
    SoundPack pack{"rain", "Rain", "Soft rain", SoundPack::Kind::ambient, "cloud.rain", {}};
    SoundPackTrack track;
    track.id = "drops";
    track.bytes = 1'500'000;
    track.seconds = 30;
    pack.tracks.push_back(track);
    return SoundPlaylist::forPack(pack);
}

class PlaylistCardTest : public testing::UiTest {
protected:
    // The override lasts for the fixture's lifetime; the destructor clears it with nullopt so
    // later tests get the platform's own setting again.
    PlaylistCardTest() { platform::ui::ReduceMotion::setOverride(true); }
    ~PlaylistCardTest() override { platform::ui::ReduceMotion::setOverride(std::nullopt); }

    PlaylistCard* card(SoundPlaylist playlist, State state, bool isOpen = false) {
        // The card is made without a parent; host() adds it to the window's layout, which
        // reparents it to the window, so the window deletes it. The two lambdas count opens and
        // primary actions so a card click can be told from a control click.
        auto* made = new PlaylistCard(std::move(playlist), state, isOpen, [this] { ++opens; }, [this] { ++primaries; });
        // Sized to its hint so its own size can be checked before any layout runs.
        made->resize(made->sizeHint());
        return made;
    }
    // Cards side by side on a white host, themed ember on light.
    QWidget& host(std::vector<PlaylistCard*> cards) {
        auto* row = new QHBoxLayout(&window);
        // The margins put the first card's top-left at (20, 20) in the window, and each further
        // card 12 points right of the one before.
        row->setContentsMargins(20, 20, 20, 20);
        row->setSpacing(12);
        for (auto* each : cards) row->addWidget(each, 0, Qt::AlignTop);
        // A filled white background gives screenshots a known ground against which shadows and the
        // ring show.
        window.setAutoFillBackground(true);
        QPalette colors = window.palette();
        colors.setColor(QPalette::Window, Qt::white);
        window.setPalette(colors);
        // The theme is set on the window, the cards' parent; the ring test compares against this
        // same theme's base colour.
        ThemeEnvironment::set(&window, theme);
        window.show();
        // Waiting for exposure makes sure the screenshots below see painted pixels.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The first card takes the keyboard focus on show; its ring is tested on its own.
        if (QWidget* focused = window.focusWidget()) focused->clearFocus();
        return window;
    }
    static void hover(PlaylistCard& card, bool inside) {
        if (inside) {
            // (5, 5) lies inside the cover; finishAnimations() then jumps any hover transition to
            // its end so the next check sees the settled state.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(&card, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&card, &leave);
        }
        card.finishAnimations();
    }
    // Dereferenced without a null check: every test relies on the card having a
    // PlaylistCoverControl child.
    static PlaylistCoverControl& control(PlaylistCard& card) { return *card.findChild<PlaylistCoverControl*>(); }

    // Ember on light; host() applies it, and the ring test reads its base colour.
    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    QWidget window;
    int opens = 0;
    int primaries = 0;
};

TEST_F(PlaylistCardTest, IsAsWideAsACoverWithTheTextsBelow) {
    PlaylistCard* made = card(rain(), State::idle());
    // 92 is the cover's side; the height must exceed the cover, an 8-point gap and two 10-point
    // text lines, 92 + 8 + 20 = 120.
    EXPECT_EQ(made->sizeHint().width(), 92);
    EXPECT_GT(made->heightForWidth(92), 92 + 8 + 2 * 10);
    host({made});
    EXPECT_EQ(made->findChild<SoundArtwork*>()->geometry(), QRect(0, 0, 92, 92));
    EXPECT_EQ(made->toolTip(), "Show Rain");
}

TEST_F(PlaylistCardTest, AClickOpensAndTheHoveredControlRunsThePrimaryAction) {
    PlaylistCard* made = card(rain(), State::idle());
    host({made});
    EXPECT_FALSE(control(*made).isVisible());
    // (46, 40) is inside the cover; the control is hidden while not hovered, so the click reaches
    // the card and counts one open.
    QTest::mouseClick(made, Qt::LeftButton, {}, QPoint(46, 40));
    EXPECT_EQ(opens, 1);

    hover(*made, true);
    ASSERT_TRUE(control(*made).isVisible());
    EXPECT_EQ(control(*made).content()->symbol, "play.fill");
    EXPECT_EQ(control(*made).toolTip(), "Play Rain");
    const QRect frame = PlaylistCoverControl::frame(92);
    EXPECT_EQ(control(*made).geometry(), frame);
    // A click at the control's centre runs only the primary action: opens stays at 1, so the click
    // does not also reach the card.
    QTest::mouseClick(&control(*made), Qt::LeftButton, {}, QRect(QPoint(0, 0), frame.size()).center());
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(opens, 1);

    hover(*made, false);
    EXPECT_FALSE(control(*made).isVisible());
}

TEST_F(PlaylistCardTest, TheCornerControlFollowsStateAndHover) {
    struct Case {
        State state;
        bool hovered;
        std::optional<Kind> kind;
        std::string_view symbol;
    };
    // Idle and unhovered is the only row with no control; hover turns the download badge into a
    // download button, while a download shows its ring either way.
    const std::vector<Case> cases{
        {State::idle(), false, std::nullopt, {}},
        {State::idle(), true, Kind::action, "play.fill"},
        {State::playing(), false, Kind::action, "waveform"},
        {State::playing(), true, Kind::action, "stop.fill"},
        {State::needsDownload(), false, Kind::downloadBadge, {}},
        {State::needsDownload(), true, Kind::action, "arrow.down"},
        {State::downloading(0.4), false, Kind::progressRing, {}},
        {State::downloading(0.4), true, Kind::progressRing, {}},
    };
    PlaylistCard* made = card(rain(), State::idle());
    host({made});
    for (const auto& c : cases) {
        made->setState(c.state);
        hover(*made, c.hovered);
        const auto& content = control(*made).content();
        // Streaming the phase and hover flag names the failing row.
        EXPECT_EQ(content.has_value(), c.kind.has_value()) << static_cast<int>(c.state.phase) << c.hovered;
        EXPECT_EQ(control(*made).isVisible(), c.kind.has_value());
        // Rows without content have nothing more to compare.
        if (!content || !c.kind) continue;
        EXPECT_EQ(content->kind, *c.kind);
        EXPECT_EQ(content->symbol, c.symbol);
        // Only the round action button takes clicks; the badge and the ring let them reach the card.
        EXPECT_EQ(control(*made).testAttribute(Qt::WA_TransparentForMouseEvents), *c.kind != Kind::action);
    }
}

TEST_F(PlaylistCardTest, AssistiveTechnologyReadsTitleKindAndSubtitleAndCanRunThePrimaryAction) {
    // Starting in needsDownload makes the primary action a download and the corner control a
    // badge, which is not an accessible child.
    PlaylistCard* made = card(rain(), State::needsDownload());
    host({made});
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(made);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Button);
    EXPECT_EQ(element->text(QAccessible::Name), "Rain, Nature");
    // The value joins kind and size with a middle dot; 1,500,000 bytes reads as 1.5 MB.
    EXPECT_EQ(element->text(QAccessible::Value), QString::fromUtf8("Nature \u00B7 1.5 MB"));
    QAccessibleActionInterface* actions = element->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains("Download Rain"));
    // The action runs the primary callback, not the open one.
    actions->doAction("Download Rain");
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(element->childCount(), 0);  // the badge is not a control

    made->setState(State::downloading(0.425));
    // 0.425 shows as 42%, not 43%.
    EXPECT_EQ(element->text(QAccessible::Value), "Downloading 42%");
    EXPECT_TRUE(actions->actionNames().contains("Downloading Rain"));

    // Playing, even unhovered, shows an action button, so the card gains one accessible child
    // named for stopping.
    made->setState(State::playing());
    ASSERT_EQ(element->childCount(), 1);
    EXPECT_EQ(element->child(0)->text(QAccessible::Name), "Stop Rain");
    QAccessibleInterface* cover = QAccessible::queryAccessibleInterface(made->findChild<SoundArtwork*>());
    // The cover is hidden from assistive technology and carries no name, so it adds nothing to
    // what is read.
    EXPECT_TRUE(cover->state().invisible);
    EXPECT_TRUE(cover->text(QAccessible::Name).isEmpty());
}

TEST_F(PlaylistCardTest, TheOpenCardAloneCarriesTheRingInThePaletteColour) {
    PlaylistCard* open = card(rain(), State::idle(), true);
    PlaylistCard* closed = card(rain(), State::idle(), false);
    open->setObjectName("open");
    closed->setObjectName("closed");
    host({open, closed});
    const auto shot = testing::screenshotOf(window, "playlist-card-open-ring");
    // The ring is expected in the theme's base colour, within 12, one point inside the card's left
    // and top edges.
    const QColor ring = theme.baseColor();
    EXPECT_TRUE(shot.hasColor("open", QPoint(1, 46), ring, 12));
    EXPECT_TRUE(shot.hasColor("open", QPoint(46, 1), ring, 12));
    EXPECT_FALSE(shot.hasColor("open", QPoint(4, 46), ring, 40));  // 2.5 wide: the cover shows at 4
    EXPECT_FALSE(shot.hasColor("closed", QPoint(1, 46), ring, 40));
}

TEST_F(PlaylistCardTest, AHoveredCardCastsADeeperShadow) {
    PlaylistCard* made = card(rain(), State::idle());
    made->setObjectName("card");
    host({made});
    // Two points below the 92-point cover's bottom, at its middle, where only the cover's shadow
    // falls on the white host.
    const QPoint below = made->mapTo(&window, QPoint(46, 94));
    const QRgb resting = testing::screenshotOf(window, "playlist-card-resting").image().pixel(below);
    hover(*made, true);
    const QRgb hovered = testing::screenshotOf(window, "playlist-card-hovered").image().pixel(below);
    // Below 765, the channel sum of white, means some shadow is there even at rest.
    EXPECT_LT(brightness(resting), 3 * 255);      // a shadow below the cover
    // Hover must darken that pixel by more than 6 in channel sum.
    EXPECT_LT(brightness(hovered), brightness(resting) - 6);
}

TEST_F(PlaylistCardTest, ACardThatNeedsADownloadShowsItsCoverMuted) {
    PlaylistCard* full = card(rain(), State::idle());
    PlaylistCard* muted = card(rain(), State::needsDownload());
    host({full, muted});
    // Only the cover widgets are captured, so the texts below play no part.
    const QImage fullImage = testing::screenshotOf(*full->findChild<SoundArtwork*>(), "card-cover-full").image();
    const QImage mutedImage = testing::screenshotOf(*muted->findChild<SoundArtwork*>(), "card-cover-muted").image();
    // Points where the full cover is clearly coloured, with chroma above 30; the muted cover may
    // keep at most 35% of it plus 2, so a chroma of 100 allows 37.
    for (const QPoint at : {QPoint(20, 20), QPoint(80, 80), QPoint(70, 20)}) {
        ASSERT_GT(chroma(fullImage.pixel(at)), 30);
        EXPECT_LE(chroma(mutedImage.pixel(at)), 0.35 * chroma(fullImage.pixel(at)) + 2) << at.x() << "," << at.y();
    }
}

TEST_F(PlaylistCardTest, APlayingCardTitlesInTheAccentColour) {
    PlaylistCard* playing = card(rain(), State::playing());
    playing->setObjectName("playing");
    PlaylistCard* idle = card(rain(), State::idle());
    idle->setObjectName("idle");
    host({playing, idle});
    const QImage image = testing::screenshotOf(window, "playlist-card-playing").image();
    // The darkest ink of each title line: the accent is a pink, the label colour near black.
    const auto inkOf = [&](PlaylistCard* each) {
        const QPoint origin = each->mapTo(&window, QPoint(0, 0));
        QRgb darkest = qRgb(255, 255, 255);
        // Rows 100 to 113 lie just under the 92-point cover and its 8-point gap, on the title
        // line; columns 2 to 59 cover its text.
        for (int y = 100; y < 114; ++y) {
            for (int x = 2; x < 60; ++x) {
                const QRgb pixel = image.pixel(origin + QPoint(x, y));
                if (brightness(pixel) < brightness(darkest)) darkest = pixel;
            }
        }
        return darkest;
    };
    // A pink accent has strong chroma; near-black label ink has little.
    EXPECT_GT(chroma(inkOf(playing)), 35);
    EXPECT_LT(chroma(inkOf(idle)), 20);
}

}  // namespace
}  // namespace quenly
