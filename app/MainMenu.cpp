/*
 * Builds the fixed application, Edit and Window menus as plain data. item fills a MenuItem, and
 * separator is a default MenuItem whose empty title marks it as a separator.
 */
#include "app/MainMenu.hpp"

namespace quenly {

namespace {

MenuItem separator() { return MenuItem{}; }

MenuItem item(std::string title, MenuAction action, std::string key = {}, bool targetsDelegate = false) {
    return MenuItem{std::move(title), action, std::move(key), targetsDelegate};
}

}  // namespace

MainMenu MainMenu::standard() {
    // Only Check for Updates and Settings target the delegate. Redo's key is upper-case "Z", which
    // under MenuItem's key rule means Ctrl+Shift+Z. Zoom passes no key, so it has no shortcut.
    return MainMenu{{
        Menu{"Vellora",
             {item("About Vellora", MenuAction::about), separator(),
              item("Check for Updates…", MenuAction::checkForUpdates, "", true), separator(),
              item("Settings…", MenuAction::openSettings, ",", true), separator(),
              item("Hide Vellora", MenuAction::hide, "h"), separator(),
              item("Quit Vellora", MenuAction::terminate, "q")}},
        Menu{"Edit",
             {item("Undo", MenuAction::undo, "z"), item("Redo", MenuAction::redo, "Z"), separator(),
              item("Cut", MenuAction::cut, "x"), item("Copy", MenuAction::copy, "c"),
              item("Paste", MenuAction::paste, "v"), item("Select All", MenuAction::selectAll, "a")}},
        Menu{"Window",
             {item("Close", MenuAction::close, "w"), item("Minimize", MenuAction::minimize, "m"),
              item("Zoom", MenuAction::zoom)}},
    }};
}

}  // namespace quenly
