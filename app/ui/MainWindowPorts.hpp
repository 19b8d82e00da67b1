#pragma once

namespace platform::pasteboard {
class Pasteboard;
}

namespace quenly {

class ConfirmationPresenter;

// What the main window's pages reach of the desktop beyond the application's services.
struct MainWindowPorts {
    // The clipboard that the History page's Copy writes.
    platform::pasteboard::Pasteboard& pasteboard;
    ConfirmationPresenter& confirmations;
};

}  // namespace quenly
