/*
 * Checks how AppLogger routes messages. A message at or above the process-wide minimum level goes
 * to the system log. When mirroring is on and the level is warning or higher, the message also
 * goes to standard error as a line with a time prefix. The fixture replaces both outputs with
 * capture callbacks that append to vectors under one mutex. Because the minimum level, the mirror
 * switch and the default subsystem are static, SetUp and TearDown reset them so that each test
 * starts from the same configuration. LogConsole writes the same console line format directly.
 */
#include "engine/Shared/AppLogger.hpp"

#include "engine/Shared/LoggerCategories.hpp"

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <cctype>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessaro {
namespace {

using Level = AppLogger::Level;
using platform::log::LogEntry;
using platform::log::LogType;

// The captured entries and console lines are kept separate, so each test can check the two outputs
// independently.
class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callbacks can run on logging threads, as in the race test, so every append takes the
        // mutex.
        platform::log::SystemLog::setCapture([this](const LogEntry& entry) {
            std::lock_guard lock(mutex);
            entries.push_back(entry);
        });
        platform::log::StandardError::setCapture([this](std::string_view line) {
            std::lock_guard lock(mutex);
            consoleLines.emplace_back(line);
        });
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }

    void TearDown() override {
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        // Two tests change the default subsystem, and later loggers read it when they are built,
        // so it is restored here.
        AppLogger::setDefaultSubsystem(std::string(AppLogger::engineSubsystem));
    }

    // Turns a Level value into the matching member call, so table-driven cases can exercise every
    // level through the public methods.
    static void logAt(const AppLogger& logger, Level level, std::string_view message) {
        switch (level) {
            case Level::debug: logger.debug(message); break;
            case Level::info: logger.info(message); break;
            case Level::notice: logger.notice(message); break;
            case Level::warning: logger.warning(message); break;
            case Level::error: logger.error(message); break;
            case Level::fault: logger.fault(message); break;
        }
    }

    std::mutex mutex;
    std::vector<LogEntry> entries;
    std::vector<std::string> consoleLines;
};

// "HH:mm:ss.SSS"
bool isTimeOfDay(std::string_view text) {
    if (text.size() != 12) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Positions 2 and 5 must be ':', position 8 must be '.', and every other position must be
        // a digit, as in "09:41:07.250".
        const char expected = i == 2 || i == 5 ? ':' : i == 8 ? '.' : '0';
        if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != expected) return false;
    }
    return true;
}

bool hasTimePrefix(std::string_view line) {
    // The prefix is '[', twelve time characters and "] ", which is 15 characters in all. This is
    // why the tests compare substr(15).
    return line.size() > 15 && line[0] == '[' && isTimeOfDay(line.substr(1, 12)) && line.substr(13, 2) == "] ";
}

TEST_F(AppLoggerTest, StartingConfigurationLogsEverythingAndMirrorsFromWarningUp) {
    EXPECT_EQ(AppLogger::minimumLevel(), Level::debug);
    EXPECT_TRUE(AppLogger::mirrorsToConsole());
}

struct LevelCase {
    Level level;
    LogType systemType;
    const char* label;
    bool mirrored;
};

TEST_F(AppLoggerTest, EachLevelReachesTheSystemLogAndOnlyWarningsAndAboveTheConsole) {
    // The system log type is not the same as the level. Notice maps to defaultType, and warning
    // and error both map to error. Each level also has its own console label.
    const LevelCase cases[] = {
        {Level::debug, LogType::debug, "DEBUG", false},     {Level::info, LogType::info, "INFO", false},
        {Level::notice, LogType::defaultType, "NOTICE", false}, {Level::warning, LogType::error, "WARN", true},
        {Level::error, LogType::error, "ERROR", true},      {Level::fault, LogType::fault, "FAULT", true},
    };
    const AppLogger logger("ASR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        entries.clear();
        consoleLines.clear();
        logAt(logger, c.level, "hello");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].type, c.systemType);
        EXPECT_EQ(entries[0].category, "ASR");
        EXPECT_EQ(entries[0].subsystem, AppLogger::engineSubsystem);
        EXPECT_EQ(entries[0].message, "hello");
        EXPECT_EQ(AppLogger::consoleLabel(c.level), c.label);
        if (!c.mirrored) {
            EXPECT_TRUE(consoleLines.empty());
            continue;
        }
        ASSERT_EQ(consoleLines.size(), 1u);
        EXPECT_TRUE(hasTimePrefix(consoleLines[0])) << consoleLines[0];
        // After the prefix, a mirrored line is the label, "Tessaro." plus the category, the
        // message and one newline.
        EXPECT_EQ(consoleLines[0].substr(15), std::string("[") + c.label + "] [Tessaro.ASR] hello\n");
    }
}

// Each case gives a minimum level, the mirror switch, the message level, and whether the message
// should reach the system log and the console.
struct FilterCase {
    Level minimum;
    bool mirrors;
    Level message;
    bool logged;
    bool onConsole;
};

TEST_F(AppLoggerTest, MinimumLevelAndMirrorSwitchFilterBothOutputs) {
    // A message below the minimum reaches neither output. Console output needs both mirroring and
    // at least warning level, so with mirroring on and a minimum of notice, a notice message is
    // logged but not shown.
    const FilterCase cases[] = {
        {Level::error, true, Level::warning, false, false},
        {Level::error, true, Level::error, true, true},
        {Level::error, true, Level::fault, true, true},
        {Level::error, true, Level::debug, false, false},
        {Level::debug, false, Level::fault, true, false},
        {Level::debug, false, Level::warning, true, false},
        {Level::notice, true, Level::info, false, false},
        {Level::notice, true, Level::notice, true, false},
    };
    const AppLogger logger("VadManager");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum " << static_cast<int>(c.minimum) << " mirrors " << c.mirrors
                                        << " message " << static_cast<int>(c.message));
        entries.clear();
        consoleLines.clear();
        AppLogger::setMinimumLevel(c.minimum);
        AppLogger::setMirrorsToConsole(c.mirrors);
        logAt(logger, c.message, "m");
        EXPECT_EQ(entries.size(), c.logged ? 1u : 0u);
        EXPECT_EQ(consoleLines.size(), c.onConsole ? 1u : 0u);
    }
}

TEST_F(AppLoggerTest, ConsoleShowsTessaroPrefixAndCategoryNotTheSubsystem) {
    // The subsystem goes only into the system log entry. The console line shows just "Tessaro."
    // and the category.
    const auto logger = LoggerCategories::textToSpeechLogger(LoggerCategories::pocketTtsModelStore);
    logger.error("boom");
    ASSERT_EQ(consoleLines.size(), 1u);
    EXPECT_EQ(consoleLines[0].substr(15), "[ERROR] [Tessaro.PocketTtsModelStore] boom\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, AppLogger::textToSpeechSubsystem);
}

TEST_F(AppLoggerTest, DefaultSubsystemIsReadWhenTheLoggerIsMade) {
    const AppLogger before("ITN");
    AppLogger::setDefaultSubsystem("com.example.other");
    const AppLogger after("ITN");
    // A logger keeps the default subsystem that was current when it was built. Changing the
    // default later leaves existing loggers and their entries unchanged.
    EXPECT_EQ(before.subsystem(), AppLogger::engineSubsystem);
    EXPECT_EQ(after.subsystem(), "com.example.other");
    before.info("x");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, AppLogger::engineSubsystem);
}

TEST_F(AppLoggerTest, MultiLineMessageIsWrittenUnchangedInOneLine) {
    const AppLogger logger("ASR");
    logger.warning("first\nsecond");
    ASSERT_EQ(consoleLines.size(), 1u);
    // Newlines inside the message are written as they are, inside one console write that ends with
    // a single newline.
    EXPECT_EQ(consoleLines[0].substr(15), "[WARN] [Tessaro.ASR] first\nsecond\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "first\nsecond");
}

TEST_F(AppLoggerTest, LevelsFromRawValues) {
    // Raw values 0 to 5 map to levels in declaration order. Values outside that range give no
    // level, and the ordering makes the minimum-level comparison work.
    for (int raw = 0; raw <= 5; ++raw) {
        const auto level = AppLogger::levelFromRawValue(raw);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(static_cast<int>(*level), raw);
    }
    for (int raw : {-1, 6, 100}) EXPECT_FALSE(AppLogger::levelFromRawValue(raw).has_value()) << raw;
    EXPECT_LT(Level::notice, Level::warning);
    EXPECT_LT(Level::debug, Level::fault);
}

TEST_F(AppLoggerTest, LogConsoleWritesTheSameLineFormat) {
    // LogConsole skips both the level filter and the system log. A notice is printed, and no entry
    // is recorded.
    LogConsole console;
    console.write(Level::notice, "Diarizer", "written");
    ASSERT_EQ(consoleLines.size(), 1u);
    EXPECT_TRUE(hasTimePrefix(consoleLines[0]));
    EXPECT_EQ(consoleLines[0].substr(15), "[NOTICE] [Tessaro.Diarizer] written\n");
    EXPECT_TRUE(entries.empty());
}

TEST_F(AppLoggerTest, FailedConsoleWriteIsReportedOnStandardOutput) {
    // Removing the capture makes the real writes reach the closed descriptor 2, so they fail with
    // EBADF.
    platform::log::StandardError::setCapture({});
    testing::internal::CaptureStdout();
    // The duplicate lets dup2 put standard error back afterwards. Without it, every later test
    // would run with no standard error.
    const int savedStandardError = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    AppLogger("ASR").warning("lost");
    LogConsole().write(Level::error, "ASR", "lost too");
    ::dup2(savedStandardError, STDERR_FILENO);
    ::close(savedStandardError);
    const auto printed = testing::internal::GetCapturedStdout();
    // The first line comes from AppLogger's failed mirror of the warning, and the second from
    // LogConsole's failed write. Both are reported on standard output.
    EXPECT_EQ(printed,
              "Failed to write to stderr: Bad file descriptor\n"
              "Fatal: Failed to write to standard error. Underlying error: Bad file descriptor\n");
}

// Run under the sanitizers, this shows configuration and default-subsystem
// changes racing with logging and logger construction are guarded.
TEST_F(AppLoggerTest, ConfigurationMayChangeWhileOtherThreadsLog) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Even-numbered threads keep changing all three settings, while odd-numbered threads build
        // loggers and log at error level.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    AppLogger::setMinimumLevel(i % 2 ? Level::fault : Level::debug);
                    AppLogger::setMirrorsToConsole(i % 3 != 0);
                    AppLogger::setDefaultSubsystem(i % 2 ? "org.tessaro.a" : "org.tessaro.b");
                } else {
                    const AppLogger logger("Race");
                    logger.error("line");
                    // A logger may be built before any thread sets a default, so the engine
                    // subsystem is also accepted.
                    EXPECT_TRUE(logger.subsystem() == "org.tessaro.a" || logger.subsystem() == "org.tessaro.b" ||
                                logger.subsystem() == AppLogger::engineSubsystem);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex);
    // Whatever was mirrored must be whole lines with nothing mixed together. The lock is still
    // taken after the join because the vector is also guarded by the mutex.
    for (const auto& line : consoleLines) EXPECT_EQ(line.substr(15), "[ERROR] [Tessaro.Race] line\n");
}

}  // namespace
}  // namespace tessaro
