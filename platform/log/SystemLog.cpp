#include "platform/log/SystemLog.hpp"

#include <mutex>
#include <syslog.h>

namespace platform::log {
namespace {

struct CaptureSlot {
    std::mutex mutex;
    SystemLog::Capture capture;
};

CaptureSlot& slot() {
    static CaptureSlot instance;
    return instance;
}

int priority(LogType type) {
    switch (type) {
        case LogType::debug: return LOG_DEBUG;
        case LogType::info: return LOG_INFO;
        case LogType::defaultType: return LOG_NOTICE;
        case LogType::error: return LOG_ERR;
        case LogType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

}  // namespace

bool SystemLog::isEnabled(LogType) { return true; }

void SystemLog::emit(std::string_view subsystem, std::string_view category, LogType type,
                     std::string_view message) {
    {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        if (s.capture) {
            s.capture(LogEntry{std::string(subsystem), std::string(category), type, std::string(message)});
            return;
        }
    }
    syslog(priority(type), "[%.*s:%.*s] %.*s", static_cast<int>(subsystem.size()), subsystem.data(),
           static_cast<int>(category.size()), category.data(), static_cast<int>(message.size()),
           message.data());
}

void SystemLog::setCapture(Capture capture) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.capture = std::move(capture);
}

}  // namespace platform::log
