/*
 * Tests the standard-error log sink. A line must reach file descriptor 2 unchanged, and a capture
 * callback can take lines in its place. A failed write must come back as a description rather than
 * an empty string, and the time-of-day stamp must have a fixed shape.
 */
#include "platform/log/StandardError.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unistd.h>

namespace platform::log {
namespace {

// "HH:mm:ss.SSS"
bool isTimeOfDay(std::string_view text) {
    if (text.size() != 12) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Positions 2 and 5 must be colons, 8 a dot and every other position a digit, so
        // "12:34:56.789" passes and "1:34:56.789" fails on length.
        const char expected = i == 2 || i == 5 ? ':' : i == 8 ? '.' : '0';
        if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != expected) return false;
    }
    return true;
}

TEST(StandardErrorTest, WritesTheLineToFileDescriptorTwo) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    const auto failure = StandardError::writeLine("one line\nand more\n");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipeEnds[1]);
    char buffer[64] = {};
    const auto size = ::read(pipeEnds[0], buffer, sizeof buffer - 1);
    ::close(pipeEnds[0]);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(size)), "one line\nand more\n");
}

TEST(StandardErrorTest, CaptureTakesLinesAndFailureIsDescribed) {
    std::string captured;
    StandardError::setCapture([&](std::string_view line) { captured += line; });
    EXPECT_EQ(StandardError::writeLine("x\n"), "");
    StandardError::setCapture({});
    EXPECT_EQ(captured, "x\n");

    const int saved = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    const auto failure = StandardError::writeLine("lost\n");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(failure, "Bad file descriptor");
}

TEST(StandardErrorTest, TimeOfDayFormat) {
    EXPECT_TRUE(isTimeOfDay(currentTimeOfDay())) << currentTimeOfDay();
}

}  // namespace
}  // namespace platform::log
