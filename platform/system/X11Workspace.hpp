#pragma once

#include "platform/system/Workspace.hpp"

#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace platform::system {

// The workspace of an X11 desktop, from the window manager's EWMH properties
// (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST, _NET_WM_PID) and, without a window
// manager, from the input focus and the root window's children.
// Use it from one thread.
class X11Workspace final : public Workspace {
public:
    // Nothing when the display cannot be opened.
    static std::unique_ptr<X11Workspace> open(const std::optional<std::string>& displayName = std::nullopt);
    ~X11Workspace() override;
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    ProcessId currentProcess() const override;
    std::optional<ProcessId> frontmostProcess() override;
    std::vector<std::string> frontmostWindowClass() override;
    bool hasApplication(ProcessId process) override;
    bool activate(ProcessId process) override;
    void hideCurrentApplication() override;

private:
    explicit X11Workspace(_XDisplay* display);

    _XDisplay* display_;
};

}  // namespace platform::system
