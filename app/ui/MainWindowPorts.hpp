#pragma once

namespace platform::pasteboard {
class Pasteboard;
}

namespace quenly {

class ConfirmationPresenter;
class ParakeetEngine;

// What the main window's pages reach of the desktop beyond the application's services.
struct MainWindowPorts {
    // The clipboard that the History page's Copy writes.
    platform::pasteboard::Pasteboard& pasteboard;
    ConfirmationPresenter& confirmations;
    // Tells the Settings page which speech models are on this computer.
    const ParakeetEngine& speechEngine;
};

}  // namespace quenly
