/*
 * Checks the main window theme's colours against a table of palette base and second colours in
 * both schemes. It also checks the fixed overlay presets, backdrop opacity clamping, the
 * precedence of the pressable button fill, motion timings under reduce motion, and how widgets
 * find their theme. Most role colours are the palette's base or second colour with alpha scaled by
 * a per-scheme factor. The tests rebuild each expected colour with alpha() and compare within one
 * unit per channel.
 */
#include "app/ui/AnimatedValue.hpp"
#include "app/ui/AppTheme.hpp"
#include "app/ui/MainPressableButtonStyle.hpp"
#include "app/ui/MainWindowAtmosphere.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/Oklab.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QWidget>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;

namespace {

struct Stops {
    WaveformPalette palette;
    ColorScheme scheme;
    QColor base;
    QColor second;
};

// Label colours for dark and light, which the mono palette uses as its base and the accent mixes
// towards.
const QColor darkLabel(0xf2, 0xf2, 0xf7);
const QColor lightLabel(0x1d, 0x1d, 0x1f);

// Scales the existing alpha instead of replacing it, so translucent colours compound; e.g. the
// mono light second colour at 0.50 with atmosphereBottom's 0.045 gives 0.0225, about 6 of 255.
QColor alpha(QColor color, double a) {
    color.setAlphaF(static_cast<float>(color.alphaF() * a));
    return color;
}

// The palettes' base and second colours in each scheme.
const std::vector<Stops>& stops() {
    static const std::vector<Stops> table{
        {WaveformPalette::ocean, ColorScheme::light, QColor(0, 122, 255), QColor(50, 173, 230)},
        {WaveformPalette::ocean, ColorScheme::dark, QColor(10, 132, 255), QColor(100, 210, 255)},
        {WaveformPalette::iris, ColorScheme::light, QColor(88, 86, 214), QColor(175, 82, 222)},
        {WaveformPalette::iris, ColorScheme::dark, QColor(94, 92, 230), QColor(191, 90, 242)},
        {WaveformPalette::mint, ColorScheme::light, QColor(48, 176, 199), QColor(0, 199, 190)},
        {WaveformPalette::mint, ColorScheme::dark, QColor(64, 200, 224), QColor(99, 230, 226)},
        {WaveformPalette::ember, ColorScheme::light, QColor(255, 45, 85), QColor(255, 149, 0)},
        {WaveformPalette::ember, ColorScheme::dark, QColor(255, 55, 95), QColor(255, 159, 10)},
        {WaveformPalette::mono, ColorScheme::light, lightLabel, alpha(lightLabel, 0.50)},
        {WaveformPalette::mono, ColorScheme::dark, darkLabel, alpha(darkLabel, 0.55)},
    };
    return table;
}

// One theme role: read points to the const getter, fromSecond picks the second colour over the
// base, and dark and light are the alpha factors for each scheme.
struct Role {
    const char* name;
    QColor (MainWindowTheme::*read)() const;
    bool fromSecond;
    double dark;
    double light;
};

// One unit per channel, alpha included, absorbs rounding between float and 8-bit channels.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1 && std::abs(a.alpha() - b.alpha()) <= 1;
}

}  // namespace

TEST(MainWindowThemeTest, EveryRoleOfEveryPaletteInBothSchemes) {
    const std::vector<Role> roles{
        {"accentHairline", &MainWindowTheme::accentHairline, false, 0.34, 0.26},
        {"surfaceTint", &MainWindowTheme::surfaceTint, false, 0.05, 0.035},
        {"atmosphereTop", &MainWindowTheme::atmosphereTop, false, 0.11, 0.07},
        {"atmosphereBottom", &MainWindowTheme::atmosphereBottom, true, 0.07, 0.045},
        {"hoverFill", &MainWindowTheme::hoverFill, false, 0.12, 0.08},
        {"pressedFill", &MainWindowTheme::pressedFill, false, 0.20, 0.14},
        {"selectionFill", &MainWindowTheme::selectionFill, false, 0.18, 0.12},
        {"selectionStroke", &MainWindowTheme::selectionStroke, false, 0.42, 0.32},
    };
    for (const auto& row : stops()) {
        const MainWindowTheme theme{row.palette, row.scheme};
        const bool dark = row.scheme == ColorScheme::dark;
        const std::string which = std::to_string(static_cast<int>(row.palette)) + (dark ? " dark" : " light");
        EXPECT_TRUE(near(theme.baseColor(), row.base)) << which;
        EXPECT_TRUE(near(theme.secondColor(), row.second)) << which;
        for (const auto& role : roles) {
            // E.g. ember dark selectionFill is (255, 55, 95) at alpha 0.18, which is 46 of 255.
            const QColor expected = alpha(role.fromSecond ? row.second : row.base, dark ? role.dark : role.light);
            EXPECT_TRUE(near((theme.*role.read)(), expected)) << which << " " << role.name;
        }
        // The chart fill runs from the base colour at the top to the second colour at the bottom,
        // each at its own scheme alpha.
        const auto [top, bottom] = theme.chartPrimaryFill();
        EXPECT_TRUE(near(top, alpha(row.base, dark ? 0.95 : 0.90))) << which;
        EXPECT_TRUE(near(bottom, alpha(row.second, dark ? 0.50 : 0.45))) << which;
        EXPECT_TRUE(near(theme.accentForeground(), Oklab::mix(row.base, dark ? darkLabel : lightLabel, dark ? 0.22 : 0.30)))
            << which;
        // The hairline ignores the palette: white at 26 of 255 on dark, black at 23 on light.
        EXPECT_TRUE(near(theme.hairline(), dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 23))) << which;
    }
}

TEST(MainWindowThemeTest, MonoAccentIsTheLabelColourAndAccentMixesTowardsTheLabel) {
    EXPECT_TRUE(near(MainWindowTheme{WaveformPalette::mono, ColorScheme::dark}.accentForeground(), darkLabel));
    EXPECT_TRUE(near(MainWindowTheme{WaveformPalette::mono, ColorScheme::light}.accentForeground(), lightLabel));
    // OKLab: halfway from black to white is a lightness of 0.5, not sRGB's 128.
    EXPECT_TRUE(near(Oklab::mix(Qt::black, Qt::white, 0.5), QColor(99, 99, 99)));
    EXPECT_TRUE(near(Oklab::mix(QColor(255, 45, 85), Qt::white, 0), QColor(255, 45, 85)));
    EXPECT_TRUE(near(Oklab::mix(QColor(255, 45, 85), Qt::white, 1), Qt::white));
}

TEST(MainWindowThemeTest, OverlayPresetsAreFixedBlackAndWhite) {
    using AppTheme::OverlaySurface;
    // qRound(a * 255) turns a fraction into an 8-bit alpha; e.g. 0.20 gives 51.
    const auto white = [](double a) { return QColor(255, 255, 255, qRound(a * 255)); };
    const auto black = [](double a) { return QColor(0, 0, 0, qRound(a * 255)); };
    const OverlaySurface& dark = OverlaySurface::dark();
    const OverlaySurface& light = OverlaySurface::light();
    const std::vector<std::pair<QColor, QColor>> rows{
        {dark.scrim, black(0.20)},       {dark.tint, black(0.50)},         {dark.hairline, white(0.09)},
        {dark.slotScrim, black(0.42)},   {dark.slotText, white(0.97)},     {dark.controlFill, white(0.10)},
        {dark.controlHighlight, white(0.14)}, {dark.primaryText, white(0.92)}, {dark.secondaryText, white(0.64)},
        {light.scrim, white(0.30)},      {light.tint, white(0.45)},        {light.hairline, black(0.10)},
        {light.slotScrim, white(0.55)},  {light.slotText, black(0.95)},    {light.controlFill, black(0.08)},
        {light.controlHighlight, black(0.12)}, {light.primaryText, black(0.86)}, {light.secondaryText, black(0.60)},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].first, rows[i].second) << i;
    EXPECT_EQ(dark.colorScheme, ColorScheme::dark);
    EXPECT_EQ(light.colorScheme, ColorScheme::light);
    // dark() returns the same object on every call.
    EXPECT_EQ(&OverlaySurface::dark(), &dark);
}

TEST(MainWindowThemeTest, BackdropOpacitiesClampTheTranslucency) {
    // Rows are translucency, window opacity and wash opacity. Below 0, and NaN, act as 0 (1.0 and
    // 0.65), and above 1 acts as 1 (0.36 and 1.0). The 0.45 row fits 1 − 0.64·t for the window and
    // 0.65 + 0.35·t for the wash.
    const std::vector<std::tuple<double, double, double>> rows{
        {0.45, 0.712, 0.8075}, {-0.2, 1.0, 0.65}, {0, 1.0, 0.65}, {1.7, 0.36, 1.0}, {1, 0.36, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, 0.65}};
    for (const auto& [translucency, window, wash] : rows) {
        const MainWindowAtmosphere atmosphere{MainWindowTheme{}, translucency};
        EXPECT_NEAR(atmosphere.windowOpacity(), window, 1e-9) << translucency;
        EXPECT_NEAR(atmosphere.washOpacity(), wash, 1e-9) << translucency;
    }
}

TEST(MainWindowThemeTest, PressableFillFollowsPressThenSelectionThenHover) {
    const MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    struct Row {
        bool hovering, pressed, selected;
        bool fill;
        QColor color;
    };
    // Pressed wins over selected, and selected over hover. With nothing set there is no fill,
    // though the colour still reads as hoverFill.
    const std::vector<Row> rows{
        {false, false, false, false, theme.hoverFill()}, {true, false, false, true, theme.hoverFill()},
        {false, true, true, true, theme.pressedFill()},  {false, false, true, true, theme.selectionFill()},
        {true, false, true, true, theme.selectionFill()}, {true, true, false, true, theme.pressedFill()},
    };
    for (const auto& row : rows) {
        const MainPressableButtonStyle style{theme, row.hovering, row.selected, 7};
        EXPECT_EQ(style.showsFill(row.pressed), row.fill);
        EXPECT_EQ(style.fillColor(row.pressed), row.color);
    }
}

class ThemeMotionTest : public quenly::testing::UiTest {
protected:
    // Clears the override so later tests see the platform's own setting.
    void TearDown() override { platform::ui::ReduceMotion::setOverride(std::nullopt); }
};

TEST_F(ThemeMotionTest, MotionsEaseOutOverTheirLengthsAndJumpUnderReduceMotion) {
    EXPECT_EQ(AppTheme::Motion::hover.milliseconds, 140);
    EXPECT_EQ(AppTheme::Motion::section.milliseconds, 220);
    EXPECT_EQ(AppTheme::Motion::value.milliseconds, 280);
    EXPECT_EQ(AppTheme::Motion::entrance.milliseconds, 300);
    const QEasingCurve curve = AppTheme::Motion::easeOut();
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.7, 0.05);  // ease-out: past half way at half time
    EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-9);

    platform::ui::ReduceMotion::setOverride(false);
    int steps = 0;
    AnimatedValue value(AppTheme::Motion::value, 0, [&] { ++steps; });
    value.setTarget(100);
    // At 140 ms, half the 280 ms duration, ease-out puts the value past halfway.
    value.animation().setCurrentTime(140);
    EXPECT_GT(value.value(), 50);
    EXPECT_LT(value.value(), 100);
    value.animation().setCurrentTime(280);
    EXPECT_EQ(value.value(), 100);

    // Under reduce motion a new target gets a zero-length animation and the value jumps straight
    // to it.
    platform::ui::ReduceMotion::setOverride(true);
    value.setTarget(10);
    EXPECT_EQ(value.animation().duration(), 0);
    EXPECT_EQ(value.value(), 10);
    // The step callback ran during the animated phase or the jump.
    EXPECT_GT(steps, 0);
}

TEST_F(ThemeMotionTest, WidgetsReadTheNearestThemeAndEmberOnDarkOutsideAny) {
    QWidget root;
    auto* child = new QWidget(&root);
    // With no theme set anywhere up the parent chain, the default is ember on dark.
    EXPECT_EQ(ThemeEnvironment::of(child), (MainWindowTheme{WaveformPalette::ember, ColorScheme::dark}));
    int changes = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == ThemeEnvironment::themeChanged()) ++count;
            return false;
        }
    } counter(changes);
    // Counts theme-change events reaching the child, which only sees them because its parent's
    // theme changed.
    child->installEventFilter(&counter);
    const MainWindowTheme mint{WaveformPalette::mint, ColorScheme::light};
    ThemeEnvironment::set(&root, mint);
    EXPECT_EQ(ThemeEnvironment::of(child), mint);
    // Setting an equal theme again sends no second change event, so the count stays at 1.
    ThemeEnvironment::set(&root, mint);
    EXPECT_EQ(changes, 1);
}

TEST_F(ThemeMotionTest, AWidgetMadeWhereAThemedOneWasDestroyedHasNoThemeOfItsOwn) {
    // Both widgets in one place, as the allocator may well put them.
    alignas(QWidget) std::byte place[sizeof(QWidget)];
    auto* themed = new (place) QWidget;
    ThemeEnvironment::set(themed, MainWindowTheme{WaveformPalette::mint, ColorScheme::light});
    // Destroying in place and building another widget at the same address shows the theme is not
    // looked up by address alone.
    themed->~QWidget();
    auto* fresh = new (place) QWidget;
    EXPECT_EQ(ThemeEnvironment::of(fresh), MainWindowTheme{});
    fresh->~QWidget();
}
