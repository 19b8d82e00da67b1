#include "platform/input/PasteChord.hpp"
#include "platform/input/XTestPasteKeyInjector.hpp"

#include <gtest/gtest.h>

using platform::input::isTerminalWindowClass;
using platform::input::PasteChord;
using platform::input::XTestPasteKeyInjector;

TEST(PasteChordTest, TerminalEmulatorsAreKnownByEitherClassName) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"gnome-terminal-server", "Gnome-terminal"}, true},
        {{"konsole", "konsole"}, true},
        {{"xfce4-terminal", "Xfce4-terminal"}, true},
        {{"Alacritty", "Alacritty"}, true},
        {{"kitty", "kitty"}, true},
        {{"xterm", "XTerm"}, true},
        {{"unknown", "URxvt"}, true},
        {{"gedit", "Gedit"}, false},
        {{"terminal-notes", "Notes"}, false},
        {{}, false},
    };
    for (const auto& [windowClass, terminal] : cases) {
        EXPECT_EQ(isTerminalWindowClass(windowClass), terminal) << (windowClass.empty() ? "" : windowClass[0]);
    }
}

TEST(PasteChordTest, WithoutDisplayNothingCanBeTyped) {
    XTestPasteKeyInjector injector(std::string(":9999"));
    EXPECT_EQ(injector.prepare({"gedit", "Gedit"}), std::nullopt);
    injector.post(PasteChord{});  // does nothing, and does not crash
}

TEST(PasteChordTest, OnTheTestDisplayTheChordFollowsTheWindowClass) {
    XTestPasteKeyInjector injector;
    EXPECT_EQ(injector.prepare({"gedit", "Gedit"}), PasteChord{false});
    EXPECT_EQ(injector.prepare({"kitty", "kitty"}), PasteChord{true});
}
