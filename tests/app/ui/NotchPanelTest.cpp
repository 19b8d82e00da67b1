/*
 * Checks that NotchPanel makes its content through the maker on each install, parents it to the
 * panel, and deletes it on removal; QPointer turns null to show the deletion.
 */
#include "app/ui/NotchPanel.hpp"

#include "tests/app/ui/UiTestSupport.hpp"

#include <QPointer>

using namespace quenly;
using namespace quenly::testing;

namespace {

class NotchPanelTest : public UiTest {};

}  // namespace

TEST_F(NotchPanelTest, EachInstallMakesANewViewAndRemovalDiscardsIt) {
    NotchPanel panel;
    std::vector<QPointer<QWidget>> made;
    panel.setContentInstalled(true);
    // Installing before any maker exists makes nothing, but the request is kept for when a maker
    // arrives.
    EXPECT_TRUE(made.empty());
    // Content asked for before the maker came is made with it.
    panel.setContentMaker([&made]() -> QWidget* {
        made.emplace_back(new QWidget);
        return made.back();
    });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->parentWidget(), &panel);
    panel.setContentInstalled(false);
    // Removal deletes the widget rather than only hiding it.
    EXPECT_TRUE(made[0].isNull());
    panel.setContentInstalled(true);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[1].isNull());
    EXPECT_TRUE(made[1]->isVisibleTo(&panel));
}
