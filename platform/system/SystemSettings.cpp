/*
 * Opens sound settings for the microphone pane by starting the first listed settings tool that
 * ProgramLauncher can find.
 */
#include "platform/system/SystemSettings.hpp"

#include "platform/system/ProgramLauncher.hpp"

#include <string>
#include <vector>

namespace platform::system {

namespace {

const std::vector<std::vector<std::string>> soundSettingsTools = {
    {"gnome-control-center", "sound"},
    {"systemsettings", "kcm_pulseaudio"},
    {"pavucontrol"},
};

}  // namespace

bool SystemSettings::openPane(std::string_view anchor) {
    if (anchor != "Privacy_Microphone") {
        return false;
    }
    for (const auto& tool : soundSettingsTools) {
        if (ProgramLauncher::find(tool[0])) {
            // The first tool found decides: if it fails to start, false comes back without trying
            // the next. tool[0] is the program searched for, and the whole vector, arguments
            // included, is started.
            return ProgramLauncher::start(tool);
        }
    }
    return false;
}

}  // namespace platform::system
