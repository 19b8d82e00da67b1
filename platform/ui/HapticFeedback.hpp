#pragma once

namespace platform::ui {

// The tick felt when a dragged item snaps to a guide. Main thread.
class HapticFeedback {
public:
    virtual ~HapticFeedback() = default;
    virtual void performAlignment() = 0;
};

// Linux desktops have no haptic trackpads to drive, so the tick is left out.
class SilentHapticFeedback final : public HapticFeedback {
public:
    void performAlignment() override {}
};

}  // namespace platform::ui
