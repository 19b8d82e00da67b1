#pragma once

#include <string>
#include <vector>

namespace quenly {

// The commands of the main menu.
enum class MenuAction {
    about, checkForUpdates, openSettings, hide, terminate,
    undo, redo, cut, copy, paste, selectAll,
    close, minimize, zoom,
};

// One entry of a menu: a command, or a separator when `title` is empty.
struct MenuItem {
    std::string title;
    MenuAction action = MenuAction::about;
    // The key with Ctrl; an upper-case letter adds Shift; empty: no shortcut.
    std::string key;
    // The delegate's own commands; the others go to the focused window or the application.
    bool targetsDelegate = false;

    bool isSeparator() const { return title.empty(); }
    bool operator==(const MenuItem&) const = default;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;

    bool operator==(const Menu&) const = default;
};

// The application, Edit and Window menus, in this order.
struct MainMenu {
    std::vector<Menu> menus;

    bool operator==(const MainMenu&) const = default;

    static MainMenu standard();
};

}  // namespace quenly
