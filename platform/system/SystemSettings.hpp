#pragma once

#include <string_view>

namespace platform::system {

// The desktop's settings, where a known settings tool is installed.
class SystemSettings {
public:
    // "Privacy_Microphone" opens the sound settings of the first installed of
    // GNOME's, KDE's and pavucontrol; other panes have nothing to open here.
    // False when nothing was started.
    static bool openPane(std::string_view anchor);
};

}  // namespace platform::system
