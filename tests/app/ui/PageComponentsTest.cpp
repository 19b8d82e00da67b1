/*
 * Renders the main window's page building blocks offscreen and checks their layout, colours and
 * behaviour. The components covered are editorial sections, settings rows, row icon buttons,
 * themed push buttons and sliders, scrollable and bounded pages, and row groups with dividers. The
 * fixture forces reduced motion on for each test. host() places one component in a window with
 * 20-point margins, the ember light theme and its window background. Screenshots find children by
 * object name, so those names are the handles the checks rely on. Expected colours are built by
 * compositing theme fills over the background.
 */
#include "app/ui/EditorialSection.hpp"
#include "app/ui/MainBoundedPage.hpp"
#include "app/ui/MainRowIconButton.hpp"
#include "app/ui/MainScrollablePage.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/PageHeader.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/RowGroup.hpp"
#include "app/ui/SettingsRow.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/ThemedPushButton.hpp"
#include "app/ui/ThemedSlider.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QPainter>
#include <QTest>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace quenly;
using namespace quenly::testing;
using ::testsupport::Screenshot;

namespace {

class PageComponentsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The override is removed in TearDown, so the forced reduced motion stays within this
        // suite's tests.
        platform::ui::ReduceMotion::setOverride(true);
    }
    void TearDown() override { platform::ui::ReduceMotion::setOverride(std::nullopt); }

    // A window-coloured host for one component, themed ember on light.
    QWidget& host(QWidget* component, QSize size = QSize(400, 200)) {
        // The layout is installed on the fixture's single window, so each test hosts one
        // component.
        auto* layout = new QVBoxLayout(&window);
        // These margins are why tests expect the heading at y 20 and the control's right edge at
        // 400 − 20 − 16 − 1.
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(component);
        layout->addStretch(1);
        // Filling with the theme's window background gives the colour that expected fills are
        // composited over.
        window.setAutoFillBackground(true);
        QPalette colors = window.palette();
        colors.setColor(QPalette::Window, background);
        window.setPalette(colors);
        window.resize(size);
        ThemeEnvironment::set(&window, theme);
        return window;
    }

    // A shown card of one row `height` tall.
    RowGroup& tallGroup(int height) {
        // The host is 40 taller than the row, matching the 20-point margins above and below.
        // Events are processed so layout settles before the caller measures the group.
        auto* group = new RowGroup;
        auto* row = new QWidget;
        row->setFixedHeight(height);
        group->addRow(row);
        host(group, QSize(360, height + 40)).show();
        QCoreApplication::processEvents();
        return *group;
    }

    // background is computed from theme, so theme must stay declared before it.
    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    QColor background = theme.color(SystemColor::windowBackground);
    // Declared last and so destroyed first, taking the components hosted in it along.
    QWidget window;
};

// A named label used as content, so screenshots can locate it by object name.
QWidget* content(const char* name) {
    auto* label = new ThemedLabel(QStringLiteral("Content"), TextStyle::body);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

TEST_F(PageComponentsTest, ACollapsedSectionShowsItsSummaryAndADownChevronAndNothingBelow) {
    // Counts calls to the disclosure callback, which the heading click below must trigger once.
    int toggles = 0;
    auto* section = new EditorialSection(
        {.title = "Permissions", .caption = QStringLiteral("What Vellora may use"), .footnote = QStringLiteral("Note"),
         .help = QStringLiteral("Help"),
         .disclosure = EditorialDisclosure{false, QStringLiteral("All set"), [&] { ++toggles; }}},
        content("sectionContent"));
    host(section);
    // In the screenshot, a null child rect is taken to mean that part is absent from the picture.
    const Screenshot shot = screenshotOf(window, "section-collapsed");
    EXPECT_TRUE(shot.hasInk("disclosureSummary"));
    EXPECT_FALSE(shot.child("chevronDown").isNull());
    EXPECT_TRUE(shot.child("chevronUp").isNull());
    EXPECT_TRUE(shot.child("disclosureCaption").isNull());
    EXPECT_TRUE(shot.child("sectionContent").isNull());
    EXPECT_TRUE(shot.child("sectionFootnote").isNull());
    auto* heading = window.findChild<QAbstractButton*>("sectionHeading");
    EXPECT_TRUE(heading->toolTip().isEmpty());  // help is not used on a folding section
    EXPECT_EQ(heading->accessibleDescription(), "Expand this section");
    // Clicking the heading's centre must run the disclosure callback exactly once.
    QTest::mouseClick(heading, Qt::LeftButton, {}, heading->rect().center());
    EXPECT_EQ(toggles, 1);
}

TEST_F(PageComponentsTest, AnExpandedSectionShowsCaptionUpChevronContentAndFootnote) {
    auto* section = new EditorialSection(
        {.title = "Permissions", .caption = QStringLiteral("What Vellora may use"), .footnote = QStringLiteral("Note"),
         .disclosure = EditorialDisclosure{true, QStringLiteral("All set"), [] {}}},
        content("sectionContent"));
    host(section, QSize(400, 260));
    const Screenshot shot = screenshotOf(window, "section-expanded");
    EXPECT_TRUE(shot.hasInk("disclosureCaption"));
    EXPECT_FALSE(shot.child("chevronUp").isNull());
    EXPECT_TRUE(shot.child("disclosureSummary").isNull());
    EXPECT_TRUE(shot.inOrder({"sectionHeading", "sectionContent", "sectionFootnote"}));
    // QRect::bottom is inclusive, so top − bottom − 1 counts the empty rows between. For example,
    // a bottom of 49 and a top of 60 give 10.
    EXPECT_EQ(shot.child("sectionContent").top() - shot.child("sectionHeading").bottom() - 1, 10);
    EXPECT_EQ(shot.child("sectionFootnote").top() - shot.child("sectionContent").bottom() - 1, 9);
}

TEST_F(PageComponentsTest, APlainSectionIsItsTitleATenPointGapAndItsContent) {
    auto* section = new EditorialSection({.title = "Words per day", .help = QStringLiteral("Help text")}, content("c"));
    host(section);
    const Screenshot shot = screenshotOf(window, "section-plain");
    EXPECT_EQ(window.findChild<QWidget*>("sectionHeading")->toolTip(), "Help text");
    const QRect heading = shot.child("sectionHeading");
    EXPECT_EQ(heading.top(), 20);
    EXPECT_EQ(shot.child("c").top(), heading.bottom() + 1);  // the heading holds the 10-point gap
    EXPECT_TRUE(shot.hasInk("sectionHeading"));
}

TEST_F(PageComponentsTest, ASettingsRowWithoutDetailCentresItsTitleOnTheControl) {
    auto* control = new QWidget;
    control->setFixedSize(60, 40);
    control->setObjectName("control");
    auto* row = new SettingsRow("Open at login", std::nullopt, control);
    host(row);
    const Screenshot shot = screenshotOf(window, "settings-row");
    EXPECT_TRUE(shot.child("rowDetail").isNull());
    const QRect title = shot.child("rowTitle");
    // The title's vertical centre must be within 1 pixel of the 40-high control's centre.
    EXPECT_NEAR(title.center().y(), shot.child("control").center().y(), 1);
    // 400 window width, less the 20-point margin, less 16 the row keeps on its trailing side, less
    // 1 because right() is inclusive.
    EXPECT_EQ(shot.child("control").right(), 400 - 20 - 16 - 1);
}

TEST_F(PageComponentsTest, IconButtonGlyphsAre12PointsFrom24High) {
    EXPECT_EQ(MainRowIconButton::glyphSize(24), 12);
    EXPECT_EQ(MainRowIconButton::glyphSize(26), 12);
    EXPECT_EQ(MainRowIconButton::glyphSize(22), 11);
    MainRowIconButton button("trash", "Delete transcription", MainRowIconButton::Role::destructive, QSize(26, 24));
    EXPECT_EQ(button.toolTip(), "Delete transcription");
    EXPECT_EQ(button.accessibleName(), "Delete transcription");
    button.adjustSize();
    // After adjustSize, the button's shape matches the 26 by 24 size it was given.
    EXPECT_EQ(button.shape().size(), QSizeF(26, 24));
}

TEST_F(PageComponentsTest, ASelectedButtonShowsSelectionFillAndBorderAndPressingSwitchesTheFill) {
    auto* button = new MainRowIconButton("trash", "Delete", MainRowIconButton::Role::plain, QSize(40, 30));
    button->setObjectName("button");
    host(button);
    button->setSelected(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint inside(6, 15), edge(2, 15);  // from the button's widget corner: fill, then border
    Screenshot selected = screenshotOf(window, "button-selected");
    // over composites the first colour onto the second. The fill is expected over the background,
    // and the border over that fill.
    const QColor fill = Screenshot::over(theme.selectionFill(), background);
    EXPECT_TRUE(selected.hasColor("button", inside, fill));
    EXPECT_TRUE(selected.hasColor("button", edge, Screenshot::over(theme.selectionStroke(), fill)));
    // Pressing while selected must swap in the pressed fill but keep the selection border. The
    // release balances the press.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 17));
    Screenshot pressed = screenshotOf(window, "button-pressed");
    const QColor pressedFill = Screenshot::over(theme.pressedFill(), background);
    EXPECT_TRUE(pressed.hasColor("button", inside, pressedFill));
    EXPECT_TRUE(pressed.hasColor("button", edge, Screenshot::over(theme.selectionStroke(), pressedFill)));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 17));
}

// The system buttons and sliders wear the theme, not the desktop style's grey and blue.
TEST_F(PageComponentsTest, SystemButtonsAndSlidersAreDrawnFromTheTheme) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bordered = new ThemedPushButton(QStringLiteral("Download and Use"), ThemedPushButton::Kind::bordered);
    bordered->setObjectName("bordered");
    auto* prominent = new ThemedPushButton(QStringLiteral("Retry"), ThemedPushButton::Kind::prominent);
    prominent->setObjectName("prominent");
    auto* slider = new ThemedSlider;
    slider->setObjectName("slider");
    slider->setRange(0, 100);
    slider->setValue(50);
    layout->addWidget(bordered);
    layout->addWidget(prominent);
    layout->addWidget(slider, 1);
    host(row, QSize(520, 120)).show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const Screenshot shot = screenshotOf(window, "themed-controls");

    const QPoint fillAt(8, bordered->height() / 2);  // inside the shape, left of the title
    EXPECT_TRUE(shot.hasColor("bordered", fillAt, Screenshot::over(theme.quaternaryFill(), background)));
    EXPECT_TRUE(shot.hasInk("bordered"));
    // Six in from its left edge, the prominent button is filled with the theme's base colour.
    EXPECT_TRUE(shot.hasColor("prominent", QPoint(6, prominent->height() / 2), theme.baseColor()));
    EXPECT_TRUE(shot.hasInk("prominent"));
    // Along the middle row, the slider shows three colours, each within a tolerance of 8. A
    // quarter across is the filled track in the base colour. Three quarters across is the empty
    // track in the quaternary fill. The centre, at value 50, is white.
    const int middle = slider->height() / 2;
    EXPECT_TRUE(shot.hasColor("slider", QPoint(slider->width() / 4, middle), theme.baseColor(), 8));
    EXPECT_TRUE(shot.hasColor("slider", QPoint(slider->width() * 3 / 4, middle),
                              Screenshot::over(theme.quaternaryFill(), background), 8));
    EXPECT_TRUE(shot.hasColor("slider", QPoint(slider->width() / 2, middle), QColor(Qt::white), 8));
}

TEST_F(PageComponentsTest, AScrollablePageKeepsItsColumn640WideAtTheLeadingSide) {
    auto* page = new MainScrollablePage;
    auto* header = new PageHeader("Dashboard", "Your dictation activity.");
    page->addItem(header);
    // On a 1400-wide page, the column must stay 640 wide at 30, 30 rather than be centred.
    page->resize(1400, 600);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    const QPoint origin = page->column().mapTo(page, QPoint(0, 0));
    EXPECT_EQ(origin, QPoint(30, 30));
    EXPECT_EQ(page->column().width(), 640);
    // The header's accessible name is its title and subtitle joined by ", ".
    EXPECT_EQ(header->accessibleName(), "Dashboard, Your dictation activity.");
    // The page has no parent, so the test deletes it itself.
    delete page;
}

TEST_F(PageComponentsTest, ABoundedPageFramesUndefinedSizesAtZero) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Per axis, infinite, negative and NaN extents frame to 0, while finite non-negative ones pass
    // through.
    EXPECT_EQ(MainBoundedPage::framedSize(QSizeF(300, infinity)), QSizeF(300, 0));
    EXPECT_EQ(MainBoundedPage::framedSize(QSizeF(-5, 200)), QSizeF(0, 200));
    EXPECT_EQ(MainBoundedPage::framedSize(QSizeF(std::nan(""), 0)), QSizeF(0, 0));
}

TEST_F(PageComponentsTest, RowGroupAndDividerDrawTheSurfaceAndRule) {
    auto* group = new RowGroup;
    group->setObjectName("group");
    auto* first = new QWidget;
    first->setFixedHeight(40);
    auto* divider = new RowDivider;
    divider->setObjectName("divider");
    auto* second = new QWidget;
    second->setFixedHeight(40);
    group->addRow(first);
    group->addRow(divider);
    group->addRow(second);
    host(group);
    const Screenshot shot = screenshotOf(window, "row-group");
    // The card surface is the ultra-thin material over the background, with the surface tint over
    // that. The divider's rule is the hairline over that surface.
    const QColor surface = Screenshot::over(theme.surfaceTint(), Screenshot::over(ultraThinMaterial(theme.colorScheme), background));
    EXPECT_TRUE(shot.hasColor("group", QPoint(100, 20), surface));
    EXPECT_TRUE(shot.hasColor("divider", QPoint(100, 0), Screenshot::over(theme.hairline(), surface)));
    EXPECT_TRUE(shot.hasColor("group", QPoint(1, 1), background));  // outside the rounded corner
}

// A tall card draws only around its exposed rows: each exposed band must come out exactly as
// the same rows of the whole card, corners and edges included.
TEST_F(PageComponentsTest, RowGroupDrawsExposedRowsAsTheWholeCard) {
    RowGroup* group = &tallGroup(1200);
    const QSize size = group->size();
    QImage whole(size, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    group->render(&whole);
    // The bands cover the top edge, a middle slice, a large inner block, the bottom 25 rows, a
    // narrow strip short of the full width, and almost the whole card.
    for (const QRect band : {QRect(0, 0, size.width(), 30), QRect(0, 100, size.width(), 40), QRect(0, 500, size.width(), 400),
                             QRect(0, size.height() - 25, size.width(), 25), QRect(40, 17, 120, 3),
                             QRect(0, 10, size.width(), size.height() - 20)}) {
        QImage part(size, QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        // The band is painted from its source region at its own offset, so copies of the same rect
        // compare pixel for pixel.
        group->render(&part, band.topLeft(), QRegion(band));
        EXPECT_EQ(part.copy(band), whole.copy(band)) << band.y() << "+" << band.height();
    }
}

// A tall card is drawn a band of rows at a time: it must come out exactly as the surface and
// border drawn in one go, in both schemes.
TEST_F(PageComponentsTest, ATallRowGroupDrawsAsItsSurfaceAndBorderDrawnWhole) {
    RowGroup* group = &tallGroup(1000);
    // Each scheme is applied to the same group and compared with the surface and border painted in
    // one go on the same backdrop.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const MainWindowTheme shown{WaveformPalette::ember, scheme};
        ThemeEnvironment::set(&window, shown);
        const QColor backdrop = shown.color(SystemColor::windowBackground);
        QImage drawn(group->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(backdrop);
        // DrawChildren without the window background paints the group over the pre-filled
        // backdrop, just as the reference does.
        group->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        QImage whole(group->size(), QImage::Format_ARGB32_Premultiplied);
        whole.fill(backdrop);
        {
            QPainter painter(&whole);
            // Clipping to the group's mask keeps the reference to the pixels the group itself may
            // paint.
            painter.setClipRegion(group->mask());
            paintMainSurface(painter, QRectF(group->rect()), shown, RowGroup::radius);
            paintMainSurfaceBorder(painter, QRectF(group->rect()), shown, RowGroup::radius);
        }
        EXPECT_EQ(drawn, whole) << (scheme == ColorScheme::dark ? "dark" : "light");
    }
}
