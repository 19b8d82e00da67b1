/*
 * Checks the standard main menu: three menus with a fixed order of titles, separators and key
 * equivalents, and exactly two commands, the update check and settings, marked to go to the
 * delegate.
 */
#include "app/MainMenu.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(MainMenuTest, TheThreeMenusHoldTheirCommandsInOrder) {
    const auto menu = MainMenu::standard();
    ASSERT_EQ(menu.menus.size(), 3u);
    std::vector<std::string> titles;
    std::vector<std::string> keys;
    // Menu titles are bracketed and separators shown as a dash, so one list records the whole
    // structure. Separators contribute no key.
    for (const auto& m : menu.menus) {
        titles.push_back("[" + m.title + "]");
        for (const auto& item : m.items) {
            titles.push_back(item.isSeparator() ? "-" : item.title);
            if (!item.isSeparator()) keys.push_back(item.key);
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"[Vellora]", "About Vellora", "-", "Check for Updates…", "-", "Settings…", "-",
                                                "Hide Vellora", "-", "Quit Vellora", "[Edit]", "Undo", "Redo", "-", "Cut",
                                                "Copy", "Paste", "Select All", "[Window]", "Close", "Minimize", "Zoom"}));
    // The 14 keys pair in order with the 14 titled items. An empty string is kept as a key, and
    // Redo uses capital Z beside Undo's z.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "", ",", "h", "q", "z", "Z", "x", "c", "v", "a", "w", "m", ""}));
    // Only the update check and the settings go to the delegate.
    for (const auto& m : menu.menus) {
        for (const auto& item : m.items) {
            EXPECT_EQ(item.targetsDelegate,
                      item.action == MenuAction::checkForUpdates || item.action == MenuAction::openSettings)
                << item.title;
        }
    }
}
