#pragma once

#include "platform/runtime/Published.hpp"

namespace platform::pasteboard {
class Pasteboard;
}

namespace quenly {

class ConfirmationPresenter;
class FrameClock;
class ParakeetEngine;

// What the main window's pages reach of the desktop beyond the application's services.
struct MainWindowPorts {
    // The clipboard that the History page's Copy writes.
    platform::pasteboard::Pasteboard& pasteboard;
    ConfirmationPresenter& confirmations;
    // Tells the Settings page which speech models are on this computer.
    const ParakeetEngine& speechEngine;
    // Drives the Sounds page's pulsing covers and spectrum; a shell without one shows that
    // page's placeholder.
    FrameClock* frames = nullptr;
    // Whether the desktop has a tray, for the Settings page's tray row; without it the page
    // takes the tray for there.
    platform::runtime::Published<bool>* trayIsAvailable = nullptr;
};

}  // namespace quenly
