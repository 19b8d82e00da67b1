/*
 * Routes engine log messages to the system log and, for warnings and above, to standard error. A
 * single process-wide state, created on first use and guarded by one mutex, holds the minimum
 * level, the console flag and the default subsystem. Each call copies what it needs under the lock
 * and then logs without holding it. Console lines share one format; when writing to standard error
 * fails, the failure text goes to standard output instead.
 */
#include "engine/Shared/AppLogger.hpp"

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <cstdio>

namespace tessaro {
namespace {

using platform::log::LogType;

struct SharedState {
    std::mutex mutex;
    AppLogger::Configuration configuration;
    std::string defaultSubsystem{AppLogger::engineSubsystem};
};

SharedState& shared() {
    // A function-local static is constructed once, even under concurrent first calls.
    static SharedState state;
    return state;
}

LogType systemLogType(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return LogType::debug;
        case AppLogger::Level::info: return LogType::info;
        case AppLogger::Level::notice: return LogType::defaultType;
        // Warnings have no separate system type and share the error type.
        case AppLogger::Level::warning:
        case AppLogger::Level::error: return LogType::error;
        case AppLogger::Level::fault: return LogType::fault;
    }
    return LogType::defaultType;
}

AppLogger::Configuration currentConfiguration() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    // Returned by copy so the lock is released before any logging work.
    return s.configuration;
}

void writeConsoleLine(AppLogger::Level level, std::string_view category, std::string_view message,
                      std::string_view failurePrefix) {
    const auto line = AppLogger::consoleLine(platform::log::currentTimeOfDay(), level, category, message);
    const auto failure = platform::log::StandardError::writeLine(line);
    // Falls back to printf on standard output, prefixed by the caller's text, when stderr reports
    // a failure.
    if (!failure.empty()) std::printf("%.*s%s\n", static_cast<int>(failurePrefix.size()), failurePrefix.data(), failure.c_str());
}

}  // namespace

// Reads the default subsystem once, so a later setDefaultSubsystem changes only loggers made after
// it.
AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::log(Level level, std::string_view message) const {
    const auto configuration = currentConfiguration();
    // Filtering uses the enumeration's numeric order, from debug 0 to fault 5.
    if (level < configuration.minimumLevel) return;
    const auto type = systemLogType(level);
    if (platform::log::SystemLog::isEnabled(type)) {
        platform::log::SystemLog::emit(subsystem_, category_, type, message);
    }
    // Mirroring needs both the flag and a level above notice: warning, error or fault.
    if (configuration.mirrorsToConsole && level > Level::notice) {
        writeConsoleLine(level, category_, message, "Failed to write to stderr: ");
    }
}

std::string AppLogger::defaultSubsystem() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    return s.defaultSubsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    s.defaultSubsystem = std::move(subsystem);
}

AppLogger::Level AppLogger::minimumLevel() { return currentConfiguration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    s.configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() { return currentConfiguration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    s.configuration.mirrorsToConsole = mirrors;
}

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    // Accepts exactly the enumeration's values 0 to 5, so 3 gives warning and 6 gives nothing.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::consoleLabel(Level level) {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::notice: return "NOTICE";
        case Level::warning: return "WARN";
        case Level::error: return "ERROR";
        case Level::fault: return "FAULT";
    }
    return "NOTICE";
}

std::string AppLogger::consoleLine(std::string_view time, Level level, std::string_view category,
                                   std::string_view message) {
    std::string line;
    // The extra 32 bytes cover the brackets, the label, the prefix and the newline.
    line.reserve(time.size() + category.size() + message.size() + 32);
    line.append("[").append(time).append("] [").append(consoleLabel(level)).append("] [Tessaro.");
    line.append(category).append("] ").append(message).append("\n");
    return line;
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    // The lock keeps lines from concurrent writers through this object whole.
    std::lock_guard lock(mutex_);
    writeConsoleLine(level, category, message, "Fatal: Failed to write to standard error. Underlying error: ");
}

}  // namespace tessaro
