#pragma once

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Collects the system-log entries of one category while it lives, and keeps
// what would go to standard error (the console mirror, profiling lines) to
// itself. Entries may arrive from several threads.
class CapturedLog {
public:
    explicit CapturedLog(std::string category) : category_(std::move(category)) {
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            if (entry.category != category_) return;
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        });
        platform::log::StandardError::setCapture([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            console_ += text;
        });
    }
    ~CapturedLog() {
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<platform::log::LogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& entry : entries()) texts.push_back(entry.message);
        return texts;
    }

    // Everything written to standard error, in order.
    std::string console() const {
        std::lock_guard lock(mutex_);
        return console_;
    }

private:
    std::string category_;
    mutable std::mutex mutex_;
    std::vector<platform::log::LogEntry> entries_;
    std::string console_;
};

}  // namespace testsupport
