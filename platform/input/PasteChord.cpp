#include "platform/input/PasteChord.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform::input {

namespace {

// WM_CLASS instance or class names of terminal emulators, in lower case.
constexpr std::string_view terminalClasses[] = {
    "alacritty",     "cool-retro-term", "deepin-terminal", "gnome-terminal", "gnome-terminal-server",
    "guake",         "kgx",             "kitty",           "konsole",        "lxterminal",
    "mate-terminal", "org.gnome.console", "qterminal",     "rxvt",           "sakura",
    "st",            "st-256color",     "terminator",      "terminology",    "tilda",
    "tilix",         "urxvt",           "uxterm",          "wezterm",        "wezterm-gui",
    "xfce4-terminal", "xterm",          "yakuake",         "foot",           "ghostty",
    "com.mitchellh.ghostty", "org.wezfurlong.wezterm",
};

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

bool isTerminalWindowClass(const std::vector<std::string>& windowClass) {
    return std::any_of(windowClass.begin(), windowClass.end(), [](const std::string& name) {
        const std::string key = lowered(name);
        return std::find(std::begin(terminalClasses), std::end(terminalClasses), key) != std::end(terminalClasses);
    });
}

}  // namespace platform::input
