/*
 * Tests SystemInfo. The host summary line takes the OS name, release and architecture from
 * `uname`, and reads the chip name from files under a HostInfo root, which tests point at a
 * temporary folder. It also covers memory formatting and resident memory readings, and checks that
 * `logOnce` logs a single line however many threads call it.
 */
#include "engine/Shared/SystemInfo.hpp"

#include "platform/log/SystemLog.hpp"
#include "platform/system/HostInfo.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

class SystemInfoTest : public ::testing::Test {
protected:
    void write(const fs::path& relative, const std::string& content) { folder.write(relative, content); }

    testsupport::TemporaryFolder folder;
    // Binds to the folder's path; `folder` is declared first, so it is built before this reference
    // is taken.
    const fs::path& root = folder.path();
};

TEST_F(SystemInfoTest, HostLineNamesTheRealSystemAndArchitecture) {
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\nflags\t: fpu\n");
    // Only the chip comes from the fake root's cpuinfo. The OS and architecture still come from
    // the real `uname`.
    const auto line = SystemInfo::summary(platform::system::HostInfo(root));
    const std::string expectedStart =
        std::string(names.sysname) + " " + names.release + ", arch=" + names.machine + ", chip=Test CPU @ 3.00GHz, cores=";
    EXPECT_EQ(line.substr(0, expectedStart.size()), expectedStart) << line;
    // Core counts and memory come from the real machine through static HostInfo calls, not from
    // the fake root.
    const auto tail = ", cores=" + std::to_string(platform::system::HostInfo::activeProcessorCount()) + "/" +
                      std::to_string(platform::system::HostInfo::processorCount()) + ", mem=" +
                      SystemInfo::formatMemoryByteCount(platform::system::HostInfo::physicalMemoryBytes()) +
                      ", rosetta=false";
    EXPECT_TRUE(line.ends_with(tail)) << line;
    EXPECT_EQ(line.find("macOS"), std::string::npos);
}

TEST_F(SystemInfoTest, ChipFallsBackToTheMachineModelThenUnknownChip) {
    write("sys/devices/virtual/dmi/id/product_name", "ThinkPad X1\n");
    // Without a cpuinfo file, the chip name comes from the DMI product name, with its trailing
    // newline stripped.
    EXPECT_NE(SystemInfo::summary(platform::system::HostInfo(root)).find(", chip=ThinkPad X1, cores="),
              std::string::npos);
    fs::remove_all(root / "sys");
    // An empty model name counts as absent, and with the product file removed the name falls back
    // to UnknownChip.
    write("proc/cpuinfo", "processor\t: 0\nmodel name\t:\n");  // present but empty
    EXPECT_NE(SystemInfo::summary(platform::system::HostInfo(root)).find(", chip=UnknownChip, cores="),
              std::string::npos);
    // A root that does not exist also yields UnknownChip, without an error.
    EXPECT_NE(SystemInfo::summary(platform::system::HostInfo(root / "missing")).find(", chip=UnknownChip,"),
              std::string::npos);
}

TEST_F(SystemInfoTest, ResidentMemoryOfThisProcess) {
    const auto current = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current);
    ASSERT_TRUE(peak);
    EXPECT_GT(*current, 0u);
    // The two readings are taken at different moments, so this only checks that peak is at least
    // half of current.
    EXPECT_GE(*peak, *current / 2);  // sampled at different moments
}

TEST(SystemInfoFormatTest, MemoryByteCounts) {
    // Zero is "Zero KB". Counts below 1024 are shown as bytes, with "byte" singular for 1. Larger
    // counts use powers of 1024 with at most two decimals and no trailing zeros, so 16663822336 /
    // 2^30 ≈ 15.519 shows as "15.52 GB".
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1024, "1 KB"},
        {16 * 1024, "16 KB"},
        {1536 * 1024, "1.5 MB"},
        {1024ull * 1024, "1 MB"},
        {16ull << 30, "16 GB"},
        {16663822336ull, "15.52 GB"},
        {2ull << 40, "2 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SystemInfo::formatMemoryByteCount(bytes), text) << bytes;
}

TEST(SystemInfoReporterTest, HostLineIsLoggedOnceAcrossThreads) {
    std::mutex mutex;
    std::vector<platform::log::LogEntry> entries;
    // Four threads may log at once, so entries are appended under the mutex.
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& entry) {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    });
    const AppLogger logger("ASR");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { SystemInfo::logOnce(logger); });
    for (auto& thread : threads) thread.join();
    // A fifth call after the threads finish must not log again either.
    SystemInfo::logOnce(logger);
    // The capture callback refers to the local vector and mutex, so it is replaced before they go
    // out of scope.
    platform::log::SystemLog::setCapture({});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::log::LogType::info);
    // The logged line uses `summary()` with no argument, which reads the default host information.
    EXPECT_EQ(entries[0].message, "Host environment: " + SystemInfo::summary());
}

}  // namespace
}  // namespace tessaro
