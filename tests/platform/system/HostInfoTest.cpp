/*
 * Tests HostInfo, which reads facts from files beneath a root folder. The tests build a fake proc
 * and sys tree in a temporary folder and pass it in. Missing, malformed, out-of-range or
 * overflowing values must give an empty optional instead of a wrong number. The static queries are
 * compared against uname and simple bounds on the real host, and the physical-memory override is
 * set and then cleared.
 */
#include "platform/system/HostInfo.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform::system {
namespace {

namespace fs = std::filesystem;

class HostInfoTest : public ::testing::Test {
protected:
    void write(const fs::path& relative, const std::string& content) { folder.write(relative, content); }

    testsupport::TemporaryFolder folder;
    // A reference into the folder's path; folder is declared first, so it exists when this binds.
    const fs::path& root = folder.path();
};

TEST_F(HostInfoTest, ReadsProcessorAndMachineNames) {
    // Only the first "model name" counts; outer whitespace is trimmed but the inner double space
    // is kept.
    write("proc/cpuinfo", "processor\t: 0\nvendor_id\t: Test\nmodel name\t: Test CPU  9000 \n\nprocessor\t: 1\n"
                          "model name\t: Other\n");
    // Leading spaces and the newline are trimmed.
    write("sys/devices/virtual/dmi/id/product_name", "  Box 1\n");
    const HostInfo host(root);
    EXPECT_EQ(host.processorBrand(), "Test CPU  9000");
    EXPECT_EQ(host.machineModel(), "Box 1");
}

TEST_F(HostInfoTest, ReadsResidentAndPeakMemory) {
    // Values are in kB and scaled by 1024, so 1024 kB gives 1048576 bytes; line order does not
    // matter.
    write("proc/self/status", "Name:\tx\nVmHWM:\t  2048 kB\nVmRSS:\t  1024 kB\n");
    const HostInfo host(root);
    EXPECT_EQ(host.residentMemoryBytes(), 1024u * 1024u);
    EXPECT_EQ(host.peakResidentMemoryBytes(), 2048u * 1024u);
}

TEST_F(HostInfoTest, UnreadableOrMalformedFilesGiveNoValue) {
    // A root with no files gives no value for every query.
    const HostInfo missing(root / "nothing");
    EXPECT_FALSE(missing.processorBrand());
    EXPECT_FALSE(missing.machineModel());
    EXPECT_FALSE(missing.residentMemoryBytes());
    EXPECT_FALSE(missing.peakResidentMemoryBytes());

    // Every status spoils both values: stray letters, a wrong unit, a missing or negative number,
    // digits beyond 64 bits, a stray byte. 18014398509481984 is 2^54, and 2^54 kB times 1024 is
    // 2^64, one past the largest 64-bit value.
    const char* statuses[] = {
        "VmRSS:\t12x kB\nVmHWM:\n",
        "VmRSS:\t12 MB\nVmHWM:\t kB\n",
        "VmRSS:\t99999999999999999999 kB\nVmHWM:\t-1 kB\n",
        "VmRSS:\t18014398509481984 kB\nVmHWM:\t\xff kB\n",  // would overflow in bytes
    };
    for (const char* status : statuses) {
        SCOPED_TRACE(status);
        write("proc/self/status", status);
        EXPECT_FALSE(HostInfo(root).residentMemoryBytes());
        EXPECT_FALSE(HostInfo(root).peakResidentMemoryBytes());
    }
    // A cpuinfo with no model name line and a blank product name both give no value.
    write("proc/cpuinfo", "processor\t: 0\n");
    write("sys/devices/virtual/dmi/id/product_name", "\n");
    EXPECT_FALSE(HostInfo(root).processorBrand());
    EXPECT_FALSE(HostInfo(root).machineModel());
    // A folder at the cpuinfo path reads as no value, not as an error.
    fs::create_directories(root / "dir" / "proc" / "cpuinfo");  // a folder, not a file
    EXPECT_FALSE(HostInfo(root / "dir").processorBrand());
}

TEST_F(HostInfoTest, RealHostFacts) {
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const auto os = HostInfo::operatingSystem();
    EXPECT_EQ(os.name, names.sysname);
    EXPECT_EQ(os.release, names.release);
    EXPECT_EQ(os.machine, names.machine);
    // The configured processor count is at least the online count, and that is at least one.
    EXPECT_GE(HostInfo::processorCount(), HostInfo::activeProcessorCount());
    EXPECT_GE(HostInfo::activeProcessorCount(), 1u);
    EXPECT_GT(HostInfo::physicalMemoryBytes(), 0u);
    EXPECT_TRUE(HostInfo().residentMemoryBytes());
}

TEST_F(HostInfoTest, TestsMayPoseAsAMachineOfAnotherMemorySize) {
    const std::uint64_t real = HostInfo::physicalMemoryBytes();
    // 8 << 30 is 8 GiB. The override is static state shared by every later test, so it is cleared
    // with nullopt to restore the real value.
    HostInfo::overridePhysicalMemoryBytes(std::uint64_t{8} << 30);
    EXPECT_EQ(HostInfo::physicalMemoryBytes(), std::uint64_t{8} << 30);
    HostInfo::overridePhysicalMemoryBytes(std::nullopt);
    EXPECT_EQ(HostInfo::physicalMemoryBytes(), real);
}

}  // namespace
}  // namespace platform::system
