/*
 * Renders the pill guide view in dark appearance and checks its pixels: a white dot on every
 * guide, and a gradient dot with a pill outline on the active one. It also checks the spring
 * animating the active state on a manual executor, the regions a change of guide repaints, and the
 * shape reported when drawing opaque. SetUp derives the guide centres from PillPlacementGeometry
 * on a 1440 by 875 frame. It stores them, with a 202 by 44 glass size, in the model the view
 * reads. TearDown restores the system appearance. The view's reduce-motion callback reads the
 * fixture's reduces flag.
 */
#include "app/ui/PillGuideView.hpp"

#include "app/FrameClock.hpp"
#include "app/PillPlacementGeometry.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/ui/Appearance.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QPaintEvent>

#include <algorithm>
#include <cmath>

using namespace quenly;
using namespace quenly::testing;

namespace {

constexpr int dotRadiusReach = 6;  // a dot with its shadow lies within this many pixels of its centre

class PillGuideViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        platform::ui::Appearance::apply(platform::ui::Appearance::Scheme::dark);
        const platform::ui::Rect frame{{0, 0}, {1440, 875}};
        std::vector<platform::ui::Point> centres;
        for (const auto& origin : PillPlacementGeometry::guides(frame, PillPlacementGeometry::panelSize))
            centres.push_back({origin.x + 109, 875 - (origin.y + 30)});
        model.points.set(centres);
        model.glassSize.set({202, 44});
        view.resize(1440, 875);
    }
    void TearDown() override { platform::ui::Appearance::apply(platform::ui::Appearance::Scheme::system); }

    QImage render() {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image);
        return image;
    }
    QPoint centre(std::size_t index) const {
        const auto point = model.points.value()[index];
        // Coordinates are truncated to whole pixels.
        return {int(point.x), int(point.y)};
    }
    // true gives the ocean palette's first stop and false its second, both resolved for the dark
    // scheme.
    QColor stop(bool first) const {
        const auto stops = paletteStops(WaveformPalette::ocean);
        return systemColor(first ? stops.first : stops.second, ColorScheme::dark);
    }

    platform::runtime::ManualExecutor executor;
    FrameClock clock{executor, executor.clock()};
    PillGuideModel model;
    bool reduces = false;
    // view is declared after model, clock and reduces, so all it refers to exists when it is
    // built.
    PillGuideView view{model, WaveformPalette::ocean, clock, [this] { return reduces; }};
};

bool near(int seen, int expected, int tolerance) { return std::abs(seen - expected) <= tolerance; }

}  // namespace

TEST_F(PillGuideViewTest, WhiteDotsOnEveryGuideAndNothingElse) {
    const QImage image = render();
    const auto points = model.points.value();
    ASSERT_EQ(points.size(), 13u);
    for (std::size_t index = 0; index < points.size(); ++index) {
        // White at 75 % over the dot's own shadow (black at 35 %).
        const QColor seen = image.pixelColor(centre(index));
        // Alpha: 0.75 + 0.35 × 0.25 = 0.8375, about 214. Unpremultiplied grey: 0.75 × 255 /
        // 0.8375, about 228.
        EXPECT_TRUE(near(seen.alpha(), 214, 4) && seen.red() == seen.green() && seen.green() == seen.blue() &&
                    near(seen.red(), 228, 4))
            << index << ": " << seen.name(QColor::HexArgb).toStdString();
        // A 6-point dot: 2 points out still white, 4 points out not.
        EXPECT_GT(image.pixelColor(centre(index) + QPoint(2, 0)).red(), 200) << index;
        EXPECT_LT(image.pixelColor(centre(index) + QPoint(4, 0)).red(), 100) << index;
    }
    // Every pixel with any alpha must lie within dotRadiusReach of some centre on both axes, so
    // nothing else is drawn.
    int strayPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) continue;
            const bool nearDot = std::any_of(points.begin(), points.end(), [&](const auto& point) {
                return std::abs(x - point.x) <= dotRadiusReach && std::abs(y - point.y) <= dotRadiusReach;
            });
            if (!nearDot) ++strayPixels;
        }
    }
    EXPECT_EQ(strayPixels, 0);
}

TEST_F(PillGuideViewTest, TheActiveGuideHasAGradientDotInsideThePillOutline) {
    // With reduces true, the active state is drawn settled without advancing virtual time.
    reduces = true;
    model.activeIndex.set(2);
    const QImage image = render();
    const QPoint c = centre(2);
    // The 9-point dot: the gradient's middle at its centre, its ends 4 points either side.
    const QColor mid = image.pixelColor(c);
    const QColor first = stop(true);
    const QColor second = stop(false);
    // The centre pixel must be the average of the two stops, within 12 per channel, and nearly
    // opaque.
    EXPECT_TRUE(near(mid.red(), (first.red() + second.red()) / 2, 12) &&
                near(mid.green(), (first.green() + second.green()) / 2, 12) &&
                near(mid.blue(), (first.blue() + second.blue()) / 2, 12) && mid.alpha() > 240)
        << mid.name(QColor::HexArgb).toStdString();
    EXPECT_GT(image.pixelColor(c + QPoint(3, 0)).alpha(), 240);
    // The outline: 202 × 44, stroked inside its edge from the first colour to the second.
    const auto stroke = [&](QPoint at, const QColor& expected) {
        const QColor seen = image.pixelColor(at);
        return near(seen.red(), expected.red(), 20) && near(seen.green(), expected.green(), 20) &&
               near(seen.blue(), expected.blue(), 20) && seen.alpha() > 230;
    };
    // About the integer centre, the outline's stroked pixels run from −101 to 100 across and from
    // −22 to 21 down. One pixel beyond is empty.
    EXPECT_TRUE(stroke(c + QPoint(-101, 0), first));
    EXPECT_TRUE(stroke(c + QPoint(100, 0), second));
    EXPECT_GT(image.pixelColor(c + QPoint(0, -22)).alpha(), 230);
    EXPECT_GT(image.pixelColor(c + QPoint(0, 21)).alpha(), 230);
    EXPECT_EQ(image.pixelColor(c + QPoint(-102, 0)).alpha(), 0);
    EXPECT_EQ(image.pixelColor(c + QPoint(0, 23)).alpha(), 0);
    // Radius 14: the rectangle's very corner is left empty.
    EXPECT_EQ(image.pixelColor(c + QPoint(-101, -22)).alpha(), 0);
    EXPECT_EQ(image.pixelColor(c + QPoint(-99, -20)).alpha(), 0);
    // Inside, the first colour at 8 %.
    EXPECT_TRUE(near(image.pixelColor(c + QPoint(-60, 0)).alpha(), 20, 3));
    // The other guides keep their white dots.
    EXPECT_GT(image.pixelColor(centre(3)).red(), 200);
}

TEST_F(PillGuideViewTest, TheActiveStateSpringsOnVirtualTime) {
    model.activeIndex.set(2);
    const QPoint c = centre(2);
    // After 0.05 of virtual time the spring is between 0.3 and 0.6, and the outline's scale rises
    // from 0.92 toward 1 with it.
    executor.advance(0.05);
    const double shown = PillGuideView::spring.progress(0.05);
    const double scale = 0.92 + 0.08 * shown;
    ASSERT_GT(shown, 0.3);
    ASSERT_LT(shown, 0.6);
    QImage image = render();
    // The outline, scaled about its centre, at the spring's opacity (the stroke over its 8 % fill).
    const int edge = int(std::floor(c.x() - 101 * scale + 0.75));
    // The stroke at opacity shown over its 8 % fill, also at opacity shown. At 0.5 this gives 0.5
    // + 0.02 = 0.52, about 133.
    EXPECT_TRUE(near(image.pixelColor(edge, c.y()).alpha(), int(std::lround(255 * (shown + 0.08 * shown * (1 - shown)))),
                     8))
        << image.pixelColor(edge, c.y()).alpha() << " at " << shown;
    // The unscaled edge column is still empty while the outline is shrunk.
    EXPECT_EQ(image.pixelColor(c + QPoint(-101, 0)).alpha(), 0);

    executor.advance(1);
    image = render();
    // A further second settles the spring, and the full-size edge is stroked.
    EXPECT_GT(image.pixelColor(c + QPoint(-101, 0)).alpha(), 230);

    // Leaving the guide springs back; settled, only the white dot is left.
    model.activeIndex.set(std::nullopt);
    executor.advance(1);
    image = render();
    EXPECT_EQ(image.pixelColor(c + QPoint(-101, 0)).alpha(), 0);
    EXPECT_GT(image.pixelColor(c).red(), 200);
}

namespace {

// The region of every paint event a widget receives.
class PaintRecorder final : public QObject {
public:
    QRegion painted;
    // Accumulates each paint event's region, and returns false so the view still paints normally.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

}  // namespace

TEST_F(PillGuideViewTest, AChangeOfGuideRepaintsOnlyTheSpotsThatChange) {
    reduces = true;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    model.activeIndex.set(2);
    QCoreApplication::processEvents();
    // Activating a guide repaints only that guide's spot.
    EXPECT_EQ(recorder.painted, QRegion(view.spotRect(2)));
    recorder.painted = QRegion();
    model.activeIndex.set(3);
    QCoreApplication::processEvents();
    // Moving the active guide repaints both the old and the new spot.
    EXPECT_EQ(recorder.painted, QRegion(view.spotRect(2)) + QRegion(view.spotRect(3)));
    // Spot 2's rect must hold the whole 202 by 44 outline around its centre.
    EXPECT_TRUE(view.spotRect(2).contains(QRect(centre(2) - QPoint(101, 22), QSize(202, 44))));
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    view.hide();
}

TEST_F(PillGuideViewTest, TheOpaqueFormIsCutToItsSolidSpotsAndTheActiveOutline) {
    std::vector<QPainterPath> shapes;
    view.setDrawnShapeChanged([&shapes](const QPainterPath& shape) { shapes.push_back(shape); });
    // In opaque mode, each change of drawn shape is reported through the callback; the test keeps
    // the latest.
    view.setDrawsOpaque(true);
    model.activeIndex.set(2);
    QCoreApplication::processEvents();
    ASSERT_FALSE(shapes.empty());
    const QPainterPath shape = shapes.back();
    const QImage image = render();
    for (std::size_t index = 0; index < model.points.value().size(); ++index) {
        EXPECT_TRUE(shape.contains(QPointF(centre(index))));
        EXPECT_EQ(qAlpha(image.pixel(centre(index))), 255) << index;
    }
    // The active spot's outline is a ring: its edge is in, its inside out.
    const QPoint active = centre(2);
    // One pixel inside the outline's top edge is in the shape and fully opaque.
    EXPECT_TRUE(shape.contains(QPointF(active.x(), active.y() - 22 + 1)));
    EXPECT_EQ(qAlpha(image.pixel(active.x(), active.y() - 22 + 1)), 255);
    EXPECT_FALSE(shape.contains(QPointF(active.x() + 40, active.y())));
    // The desktop between the spots stays in view: they cover under 2% of it.
    int inside = 0;
    // Sampling every 5 pixels gives 288 × 175 = 50400 points. Fewer than 1008, that is 2 %, may
    // fall inside the shape.
    for (int y = 0; y < 875; y += 5)
        for (int x = 0; x < 1440; x += 5) inside += shape.contains(QPointF(x, y)) ? 1 : 0;
    EXPECT_LT(inside, (1440 / 5) * (875 / 5) / 50);
}
