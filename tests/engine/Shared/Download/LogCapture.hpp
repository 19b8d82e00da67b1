/*
 * Routes system-log messages and standard-error lines into two lists for as long as the object
 * lives, so tests can check what the engine wrote.
 */
#pragma once

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <mutex>
#include <string>
#include <vector>

// Collects every engine log line while it lives.
class LogCapture {
public:
    LogCapture() {
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            std::lock_guard lock(mutex_);
            lines_.push_back(entry.message);
        });
        platform::log::StandardError::setCapture([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            console_.emplace_back(line);
        });
    }
    // Clearing both captures stops the lambdas, which hold this, from running after the object is
    // gone.
    ~LogCapture() {
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
    }

    // Returns only the system-log messages; console lines appear only through everything().
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Everything written anywhere, for checks that a text never appears.
    std::string everything() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        for (const auto& line : console_) all += line + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> console_;
};
