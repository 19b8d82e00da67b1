#include "platform/log/StandardError.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace platform::log {
namespace {

struct CaptureSlot {
    std::mutex mutex;
    StandardError::Capture capture;
};

CaptureSlot& slot() {
    static CaptureSlot instance;
    return instance;
}

}  // namespace

std::string StandardError::writeLine(std::string_view line) {
    {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        if (s.capture) {
            s.capture(line);
            return {};
        }
    }
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) return std::strerror(errno);
    if (static_cast<std::size_t>(written) != line.size()) return "short write";
    return {};
}

void StandardError::setCapture(Capture capture) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.capture = std::move(capture);
}

std::string currentTimeOfDay() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

}  // namespace platform::log
