#pragma once

#include "platform/runtime/Published.hpp"

#include <memory>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace platform::ui {

// Whether the desktop has a system tray, kept current as a tray host starts or stops. On X11
// the tray is the owner of _NET_SYSTEM_TRAY_S<screen>, watched on a connection of its own
// that wakes only when the owner changes; a tray that Qt reaches another way (a D-Bus host)
// counts as long as it was there at the start. Main thread.
class TrayAvailability {
public:
    TrayAvailability();
    ~TrayAvailability();
    TrayAvailability(const TrayAvailability&) = delete;
    TrayAvailability& operator=(const TrayAvailability&) = delete;

    runtime::Published<bool>& isAvailable() { return available_; }

private:
    bool selectionIsOwned() const;
    void readEvents();

    Display* display_ = nullptr;
    unsigned long selection_ = 0;
    int fixesEventBase_ = 0;
    bool otherTray_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    runtime::Published<bool> available_;
};

}  // namespace platform::ui
