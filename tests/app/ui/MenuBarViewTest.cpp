/*
 * Checks the menu bar card built from the dictation coordinator, readiness, history, settings and
 * sound player, with a frame clock on the fixture's executor. Tests change those models, then read
 * the view's header text, state sentence, transcript rows and reported content size, or compare
 * screenshot pixels with colours computed here. strokedEdge redraws the expected hairline on a
 * plain image, and rulesBetween counts divider lines between rows. The action closures record
 * their names in ran, so button clicks can be checked in order. TearDown restores the system
 * scheme after tests that force one.
 */
#include "app/DictationCoordinator.hpp"
#include "app/FrameClock.hpp"
#include "app/MenuBarPresentation.hpp"
#include "app/StatusPanelContentSize.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/MenuBarHeader.hpp"
#include "app/ui/MenuBarTranscriptRow.hpp"
#include "app/ui/MenuBarView.hpp"
#include "app/ui/QtText.hpp"
#include "platform/ui/Appearance.hpp"
#include "tests/app/ShellFakes.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QEnterEvent>
#include <QPushButton>
#include <QPainter>
#include <QTest>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;

namespace {

// createdAt grows with number, so a higher number is a newer entry; random ids keep each entry
// distinct.
TranscriptEntry transcript(int number, std::string text) {
    TranscriptEntry entry;
    entry.id = Uuid::random();
    entry.createdAt = Date{1000.0 + number};
    entry.text = std::move(text);
    return entry;
}

// The pixel at `edge` of a card of `size` filled with `card`, with a 0.75-point `border` stroked
// inside its radius-14 outline.
QColor strokedEdge(const QColor& card, const QColor& border, QSize size, QPoint edge) {
    // The card colour fills the image edge to edge, then the border is stroked over it with
    // antialiasing.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(card);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 0.75));
    // Insetting by half the 0.75 pen width keeps the whole stroke inside the image. 13.625 is the
    // radius 14 minus that same 0.375, so the stroke's outer edge follows the radius-14 outline.
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.375, 0.375, -0.375, -0.375), 13.625, 13.625);
    painter.end();
    return image.pixelColor(edge);
}

// The lines of pixels between two transcript rows that differ, in the rows' middle column, from
// the list's surface just above the gap (where the upper row draws nothing).
int rulesBetween(const ::testsupport::Screenshot& shot, const QWidget& view, const QWidget& upper,
                 const QWidget& lower) {
    // x is the upper row's middle column; y starts at the upper row's height, the first pixel
    // below it.
    const QPoint bottom = upper.mapTo(&view, QPoint(upper.width() / 2, upper.height()));
    const int lowerTop = lower.mapTo(&view, QPoint(0, 0)).y();
    // The upper row's last pixel row is taken as what the gap shows with no rule.
    const QColor surface = shot.image().pixelColor(bottom.x(), bottom.y() - 1);
    int rules = 0;
    // Each differing pixel counts once: a single hairline gives 1, and a gap with no divider gives
    // 0.
    for (int y = bottom.y(); y < lowerTop; ++y) rules += shot.image().pixelColor(bottom.x(), y) != surface;
    return rules;
}

class MenuBarViewTest : public UiTest, protected MainWindowServices {
protected:
    // Each closure appends its name to ran, so a test can check which actions ran and in what
    // order.
    MenuBarContent content() {
        return MenuBarContent{
            .dictation = dictation,
            .readiness = readiness,
            .history = history,
            .settings = settings,
            .soundPlayer = *player,
            .soundLibrary = *library,
            .contentSize = size,
            .openSettings = [this] { ran.push_back("settings"); },
            .openSounds = [this] { ran.push_back("sounds"); },
            .quit = [this] { ran.push_back("quit"); },
        };
    }
    // The model is ready and both permissions are granted: the state that needs no attention.
    void allIsWell() {
        readiness.modelPreparation.set(ModelPreparationStage::ready());
        readiness.microphoneIsAuthorized.set(true);
        readiness.accessibilityIsAuthorized.set(true);
    }
    void TearDown() override { platform::ui::Appearance::apply(platform::ui::Appearance::Scheme::system); }
    DictationCoordinator& coordinator() { return dictation.coordinator(); }
    CoordinatorHarness& harness() { return *dictation.harness; }

    StatusPanelContentSize size;
    // Driven by the fixture's executor and its clock, and shared by every view a test builds.
    FrameClock frames{executor, executor.clock()};
    std::vector<std::string> ran;
};

}  // namespace

TEST_F(MenuBarViewTest, TheHeaderFollowsTheCoordinatorsPhase) {
    allIsWell();
    MenuBarView view(content(), frames);
    // The header text comes from the same presentation function that the coordinator's phase
    // feeds.
    EXPECT_EQ(view.headerText().toStdString(), MenuBarPresentation::headerState(coordinator().phase()));
    history.add(transcript(1, "hello there"));
    // Clicking a row pastes that transcript; running the harness executor until idle lets the
    // coordinator finish and reach inserted.
    view.rows().front()->click();
    harness().executor.runUntilIdle();
    EXPECT_EQ(coordinator().phase(), DictationPhase::inserted());
    EXPECT_EQ(view.headerText(), "Inserted");
}

TEST_F(MenuBarViewTest, TheSentenceLineShowsOnlyWhatNeedsAttention) {
    MenuBarView view(content(), frames);
    // Set after the view is built, so the sentence follows readiness changes rather than reading
    // them once.
    allIsWell();
    EXPECT_FALSE(view.stateSentence());
    readiness.modelPreparation.set(ModelPreparationStage::failed());
    // With both the model and the microphone failing, the model's message wins; once the model is
    // ready, the microphone's message shows.
    readiness.microphoneIsAuthorized.set(false);
    EXPECT_EQ(view.stateSentence(), "The speech model is unavailable. Retry it in Settings.");
    readiness.modelPreparation.set(ModelPreparationStage::ready());
    EXPECT_EQ(view.stateSentence(), "Microphone access is needed. Allow it in Settings.");
}

TEST_F(MenuBarViewTest, FiveEntriesShowTheNewestThreeWithTwoDividersAndNoneHideTheList) {
    MenuBarView view(content(), frames);
    view.show();
    EXPECT_TRUE(view.rows().empty());
    const QWidget* recent = view.findChild<QWidget*>("menuBar.recent");
    ASSERT_NE(recent, nullptr);
    // An empty history hides the whole recent section, not just its rows.
    EXPECT_FALSE(recent->isVisibleTo(&view));
    // Entries 1 to 5, with 5 the newest. Only three rows are kept, newest first: 5, 4, 3.
    for (int n = 1; n <= 5; ++n) history.add(transcript(n, "transcript " + std::to_string(n)));
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->entry().text, "transcript 5");
    EXPECT_EQ(rows[2]->entry().text, "transcript 3");
    EXPECT_TRUE(recent->isVisibleTo(&view));
    EXPECT_EQ(recent->accessibleName(), "Recent transcriptions");
    // Sized to the card width and the height the view says it needs, so the screenshot holds all
    // rows.
    view.resize(MenuBarView::width, view.fittingHeight());
    const auto shot = screenshotOf(view, "menu-bar-five");
    // Exactly one divider line sits between each pair of adjacent rows, two in all for three rows.
    EXPECT_EQ(rulesBetween(shot, view, *rows[0], *rows[1]), 1);
    EXPECT_EQ(rulesBetween(shot, view, *rows[1], *rows[2]), 1);
}

TEST_F(MenuBarViewTest, ALongTranscriptIsOneElidedLineNamedByItsFirst80Characters) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The prefix followed by 199 w's, with no line break, so any shortening has to come from
    // elision.
    const std::string text = family + std::string(199, 'w');
    history.add(transcript(1, text));
    MenuBarView view(content(), frames);
    view.show();
    QCoreApplication::processEvents();
    MenuBarTranscriptRow& row = *view.rows().front();
    // The row keeps a fixed one-line height plus a focus margin above and below, however long the
    // text.
    EXPECT_EQ(row.height(), MenuBarTranscriptRow::rowHeight + 2 * PressableButton::focusMargin);
    EXPECT_TRUE(row.shownText().endsWith(QChar(0x2026)));
    EXPECT_FALSE(row.shownText().contains(QLatin1Char('\n')));
    // The name holds the prefix and 79 w's, so the test expects the prefix to count as one of the
    // 80 characters.
    EXPECT_EQ(row.accessibleName(), qtText("Paste transcription: " + family + std::string(79, 'w')));
    // The tooltip carries the full text, unshortened.
    EXPECT_EQ(row.toolTip(), qtText(text));
}

TEST_F(MenuBarViewTest, SettingsSoundsAndQuitRunTheirActions) {
    MenuBarView view(content(), frames);
    // The player's more button opens Sounds from the card, so the three clicks record settings,
    // sounds and quit in that order.
    view.findChild<QPushButton*>("menuBar.settings")->click();
    view.findChild<QAbstractButton*>("menuBarPlayer.more")->click();
    view.findChild<QPushButton*>("menuBar.quit")->click();
    EXPECT_EQ(ran, (std::vector<std::string>{"settings", "sounds", "quit"}));
    EXPECT_EQ(view.findChild<QPushButton*>("menuBar.settings")->toolTip(), "Open Vellora settings");
    EXPECT_EQ(view.findChild<QPushButton*>("menuBar.quit")->toolTip(), "Quit Vellora");
}

TEST_F(MenuBarViewTest, ANewTranscriptReportsATallerContent) {
    allIsWell();
    MenuBarView view(content(), frames);
    view.show();
    QCoreApplication::processEvents();
    // A height must already be reported after the first layout pass.
    ASSERT_TRUE(size.height());
    const double before = *size.height();
    history.add(transcript(1, "a new one"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(size.height());
    // The reported height grows with the new row and equals what the view computes as fitting.
    EXPECT_GT(*size.height(), before);
    EXPECT_EQ(*size.height(), view.fittingHeight());
}

TEST_F(MenuBarViewTest, APaletteSwitchRecoloursTheOpenCard) {
    settings.setWaveformPalette(WaveformPalette::ember);
    MenuBarView view(content(), frames);
    EXPECT_EQ(view.theme().palette, WaveformPalette::ember);
    // The glyph is drawn by the header: its rectangle comes from there.
    const auto glyphShot = [&view](const std::string& name) {
        const QImage image = screenshotOf(view, name).image();
        const auto& header = *view.findChild<MenuBarHeader*>("menuBar.header");
        const QRect glyph = header.glyphRect().translated(header.mapTo(&view, QPoint(0, 0)));
        return ::testsupport::Screenshot(image, name, {{"menuBar.glyph", glyph}});
    };
    const auto ember = glyphShot("menu-bar-ember");
    EXPECT_TRUE(ember.hasInk("menuBar.glyph"));
    settings.setWaveformPalette(WaveformPalette::ocean);
    EXPECT_EQ(view.theme().palette, WaveformPalette::ocean);
    const auto ocean = glyphShot("menu-bar-ocean");
    const QRect glyph = ocean.child("menuBar.glyph");
    // The glyph's pixels differ between palettes, so the switch recoloured the card already built.
    EXPECT_NE(ember.image().copy(glyph), ocean.image().copy(glyph));
    // The glyph's strongest pixel leans to the palette's base colour: blue for ocean.
    QColor strongest(Qt::transparent);
    // Finds the pixel with the largest blue minus red. Starting from transparent, at a lean of 0,
    // only pixels that lean blue can win.
    for (int y = glyph.top(); y <= glyph.bottom(); ++y)
        for (int x = glyph.left(); x <= glyph.right(); ++x) {
            const QColor pixel = ocean.image().pixelColor(x, y);
            const int lean = pixel.blue() - pixel.red();
            if (lean > strongest.blue() - strongest.red()) strongest = pixel;
        }
    // More than 60 levels of blue over red shows that the ocean glyph is blue, not merely
    // different.
    EXPECT_GT(strongest.blue() - strongest.red(), 60);
}

TEST_F(MenuBarViewTest, TheCardIs320WideWithRoundedCornersAndAHairlineBorder) {
    history.add(transcript(1, "first"));
    MenuBarView view(content(), frames);
    view.resize(MenuBarView::width, view.fittingHeight());
    const auto shot = screenshotOf(view, "menu-bar-card");
    EXPECT_EQ(shot.image().width(), 320);
    // Transparent corners with an opaque centre show a rounded card 320 wide.
    EXPECT_EQ(shot.image().pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(shot.image().pixelColor(319, shot.image().height() - 1).alpha(), 0);
    EXPECT_GT(shot.image().pixelColor(160, shot.image().height() / 2).alpha(), 0);
    // The hairline is lighter (dark scheme) or darker (light scheme) than the card inside it.
    const QColor edge = shot.image().pixelColor(0, shot.image().height() / 2);
    const QColor inside = shot.image().pixelColor(4, shot.image().height() / 2);
    // The left edge pixel differs from the one 4 points in, so a border is drawn over the card.
    EXPECT_NE(edge, inside);
    EXPECT_TRUE(shot.hasInk("menuBar.row.0"));
    // Header, player, recent list and quit button are laid out top to bottom in that order.
    EXPECT_TRUE(shot.inOrder({"menuBar.header", "menuBar.player", "menuBar.recent", "menuBar.quit"}));
}

TEST_F(MenuBarViewTest, TheBorderAtEachEdgeMidpointIsWhite010InDarkAndBlack009InLight) {
    struct Row {
        platform::ui::Appearance::Scheme scheme;
        const char* name;
        QColor border;
    };
    // White at 10% alpha on dark, and black at 9% on light.
    const std::vector<Row> rows{{platform::ui::Appearance::Scheme::dark, "dark", QColor::fromRgbF(1, 1, 1, 0.10f)},
                                {platform::ui::Appearance::Scheme::light, "light", QColor::fromRgbF(0, 0, 0, 0.09f)}};
    history.add(transcript(1, "first"));
    for (const auto& row : rows) {
        platform::ui::Appearance::apply(row.scheme);
        MenuBarView view(content(), frames);
        view.resize(MenuBarView::width, view.fittingHeight());
        const auto shot = screenshotOf(view, std::string("menu-bar-border-") + row.name);
        const QImage& image = shot.image();
        const int w = image.width(), h = image.height();
        // Each pair is an edge midpoint and a point 4 pixels inside it, whose colour is taken as
        // the card colour there.
        const std::vector<std::pair<QPoint, QPoint>> midpoints{{{0, h / 2}, {4, h / 2}},
                                                               {{w - 1, h / 2}, {w - 5, h / 2}},
                                                               {{w / 2, 0}, {w / 2, 4}},
                                                               {{w / 2, h - 1}, {w / 2, h - 5}}};
        for (const auto& [edge, inside] : midpoints) {
            // The expected edge pixel is that card colour with the border stroked over it. The
            // comparison allows 1 level per channel to absorb rounding.
            const QColor expected = strokedEdge(image.pixelColor(inside), row.border, image.size(), edge);
            const QColor actual = image.pixelColor(edge);
            const std::string at = std::string(row.name) + " at " + std::to_string(edge.x()) + "," + std::to_string(edge.y());
            EXPECT_NEAR(actual.red(), expected.red(), 1) << at;
            EXPECT_NEAR(actual.green(), expected.green(), 1) << at;
            EXPECT_NEAR(actual.blue(), expected.blue(), 1) << at;
            EXPECT_NEAR(actual.alpha(), expected.alpha(), 1) << at;
        }
    }
}

TEST_F(MenuBarViewTest, AFocusedRowShowsThePaletteRingOutsideItsShapeAndAHoveredRowItsFill) {
    history.add(transcript(1, "focus me"));
    MenuBarView view(content(), frames);
    view.resize(MenuBarView::width, view.fittingHeight());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    MenuBarTranscriptRow& row = *view.rows().front();
    const auto before = screenshotOf(view, "menu-bar-row-plain");
    const QRect shape = row.shape().toRect().translated(row.mapTo(&view, QPoint(0, 0)));
    // The ring pixel is 2 points above the row's shape, where only a ring can appear; the fill
    // pixel is 4 points inside the shape's left edge.
    const QPoint ringPixel(shape.center().x(), shape.top() - 2);
    const QPoint fillPixel(shape.left() + 4, shape.center().y());

    view.activateWindow();
    // The focus as the Tab key moves it: the window remembers that the keyboard moved it.
    row.setFocus(Qt::TabFocusReason);
    // Marks the window as having had a keyboard focus change, as a real Tab press would; the ring
    // is expected only then.
    view.setAttribute(Qt::WA_KeyboardFocusChange);
    // Ends the row's animations so the screenshot shows their final state.
    row.finishAnimations();
    const auto focused = screenshotOf(view, "menu-bar-row-focused");
    EXPECT_NE(focused.image().pixelColor(ringPixel), before.image().pixelColor(ringPixel));

    // A synthesised enter event puts the row into hover without moving the real pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&row, &enter);
    row.finishAnimations();
    const auto hovered = screenshotOf(view, "menu-bar-row-hovered");
    EXPECT_TRUE(row.isHovering());
    EXPECT_NE(hovered.image().pixelColor(fillPixel), before.image().pixelColor(fillPixel));
}
