#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// The engine's logger: one per type, made from a fixed category name.
// Warnings, errors and faults are also mirrored synchronously to standard error.
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    // The engine's own logging subsystem (the starting default) and the one the
    // speech-synthesis types log under.
    static constexpr std::string_view engineSubsystem = "org.tessaro.engine";
    static constexpr std::string_view textToSpeechSubsystem = "org.tessaro.tts";

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);

    static std::optional<Level> levelFromRawValue(int rawValue);
    static std::string_view consoleLabel(Level level);
    // "[HH:mm:ss.SSS] [LABEL] [Tessaro.<category>] <message>\n"
    static std::string consoleLine(std::string_view time, Level level, std::string_view category,
                                   std::string_view message);

private:
    void log(Level level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
};

// A console writer with the logger's line format; writes one line at a time.
class LogConsole {
public:
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex mutex_;
};

}  // namespace tessaro
