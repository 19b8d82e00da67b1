#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::log {

// Synchronous writes to standard error, one write call per line so that lines
// of concurrent writers never interleave. Tests may capture the lines.
class StandardError {
public:
    // Returns an empty string on success, else the system's description of the failure.
    static std::string writeLine(std::string_view line);

    using Capture = std::function<void(std::string_view)>;
    static void setCapture(Capture capture);  // empty restores the real stream
};

// Local wall-clock time as "HH:mm:ss.SSS".
std::string currentTimeOfDay();

}  // namespace platform::log
