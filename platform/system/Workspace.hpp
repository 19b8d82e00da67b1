#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {

using ProcessId = std::int32_t;

// The desktop's applications as this program sees them: which one is in
// front, whether one runs, bringing one forward and stepping aside.
class Workspace {
public:
    virtual ~Workspace() = default;

    // This program's process.
    virtual ProcessId currentProcess() const = 0;
    // The process of the active window, when it can be told.
    virtual std::optional<ProcessId> frontmostProcess() = 0;
    // The WM_CLASS strings (instance, class) of the active window; empty when unknown.
    virtual std::vector<std::string> frontmostWindowClass() = 0;
    // Whether the process has a top-level window.
    virtual bool hasApplication(ProcessId process) = 0;
    // Asks for a window of the process to become active; false when it has none.
    virtual bool activate(ProcessId process) = 0;
    // Iconifies this program's windows.
    virtual void hideCurrentApplication() = 0;
};

}  // namespace platform::system
