#pragma once

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace speaker_test {

// One engine log line with the level its logger gave it.
struct LogLine {
    std::string level;  // "DEBUG", "INFO", "WARN" or "ERROR"
    std::string category;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << line.level << " [" << line.category << "] " << line.message;
}

// Collects the engine's log lines while it lives. Warnings and errors share
// one system-log type, so their level is read from the console mirror, which
// the logger writes right after the system log.
class LogCapture {
public:
    LogCapture() {
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            std::lock_guard lock(mutex_);
            lines_.push_back({label(entry.type), entry.category, entry.message});
        });
        platform::log::StandardError::setCapture([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            const auto open = line.find("] [");
            const auto close = line.find(']', open + 3);
            if (!lines_.empty() && open != std::string_view::npos && close != std::string_view::npos) {
                lines_.back().level = std::string(line.substr(open + 3, close - open - 3));
            }
        });
    }
    ~LogCapture() {
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    static std::string label(platform::log::LogType type) {
        switch (type) {
            case platform::log::LogType::debug: return "DEBUG";
            case platform::log::LogType::info: return "INFO";
            case platform::log::LogType::defaultType: return "NOTICE";
            case platform::log::LogType::error: return "ERROR";
            case platform::log::LogType::fault: return "FAULT";
        }
        return "";
    }

    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// A vector of `size` zeros with the given (index, value) entries set.
inline std::vector<float> vectorWith(std::initializer_list<std::pair<std::size_t, float>> entries,
                                     std::size_t size = 256) {
    std::vector<float> vector(size, 0.0f);
    for (const auto& [index, value] : entries) vector[index] = value;
    return vector;
}

// The unit vector along one axis of a 256-value embedding.
inline std::vector<float> axis(std::size_t index, std::size_t size = 256) { return vectorWith({{index, 1.0f}}, size); }

}  // namespace speaker_test
