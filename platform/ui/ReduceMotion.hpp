#pragma once

#include <optional>

namespace platform::ui {

// Whether the desktop asks for reduced motion, read afresh at each call: GNOME's
// "enable-animations" off, or KDE's animation speed factor 0; otherwise Qt's own effects flag.
class ReduceMotion {
public:
    static bool isOn();
    // Tests fix the answer; nothing restores the desktop's.
    static void setOverride(std::optional<bool> value);
};

}  // namespace platform::ui
