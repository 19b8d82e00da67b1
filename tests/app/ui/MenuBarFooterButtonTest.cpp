/*
 * Checks that MenuBarFooterButton, which draws its title from a kept text layout, paints the same
 * pixels as a plain flat QPushButton dressed the same way, through title, font, width and
 * pressed-state changes.
 */
#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/MenuBarFooterButton.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QPushButton>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;

namespace {

// Gives a button the footer look: flat, caption font at medium weight, the given ink as
// ButtonText, and 7 by 3 points of slack beyond its size hint.
void dressed(QPushButton& button, const QColor& ink) {
    button.setFlat(true);
    button.setFont(textFont(TextStyle::caption, QFont::Medium));
    QPalette colors = button.palette();
    colors.setColor(QPalette::ButtonText, ink);
    button.setPalette(colors);
    button.resize(button.sizeHint() + QSize(7, 3));
}

class MenuBarFooterButtonTest : public UiTest {};

// The title drawn from its kept layout matches the style's drawing of a flat button pixel for
// pixel, and follows a new title and font; too narrow or pressed, the style draws it as before.
TEST_F(MenuBarFooterButtonTest, DrawsWhatTheStyleDrawsForAFlatButton) {
    struct Step {
        const char* name;
        void (*change)(QPushButton&);
    };
    // Steps apply in order and accumulate, so the pressed step runs with the longest title and the
    // body font.
    const std::vector<Step> steps{
        {"as made", [](QPushButton&) {}},
        {"new title", [](QPushButton& button) { button.setText(QStringLiteral("Open Vellora settings")); }},
        {"new font", [](QPushButton& button) { button.setFont(textFont(TextStyle::body, QFont::DemiBold)); }},
        {"too narrow", [](QPushButton& button) { button.setText(QStringLiteral("Open Vellora settings and more")); }},
        {"pressed", [](QPushButton& button) { button.setDown(true); }},
    };
    QPushButton plain(QStringLiteral("Settings"));
    MenuBarFooterButton kept(QStringLiteral("Settings"));
    dressed(plain, QColor(200, 40, 90));
    dressed(kept, QColor(200, 40, 90));
    for (const auto& step : steps) {
        step.change(plain);
        step.change(kept);
        // Only the too-narrow step shrinks 30 points below the hint, so the title cannot fit. The
        // kept button copies the plain one's size, so both draw into the same rectangle.
        plain.resize(plain.sizeHint() + (step.name == std::string("too narrow") ? QSize(-30, 0) : QSize(7, 3)));
        kept.resize(plain.size());
        EXPECT_EQ(largestChannelDifference(drawnAlone(kept), drawnAlone(plain)), 0) << step.name;
    }
}

}  // namespace
