#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::log {

// Severities of the system log, in increasing order.
enum class LogType { debug, info, defaultType, error, fault };

struct LogEntry {
    std::string subsystem;
    std::string category;
    LogType type;
    std::string message;
};

// The system log (syslog, which journald keeps). Tests install a capture that
// receives every entry instead.
class SystemLog {
public:
    static bool isEnabled(LogType type);
    static void emit(std::string_view subsystem, std::string_view category, LogType type,
                     std::string_view message);

    using Capture = std::function<void(const LogEntry&)>;
    // An empty capture restores the real system log.
    static void setCapture(Capture capture);
};

}  // namespace platform::log
