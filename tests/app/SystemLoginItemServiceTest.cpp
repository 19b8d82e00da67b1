/*
 * Tests the XDG autostart login-item service against a throwaway config tree. The fixture points
 * XDG_CONFIG_HOME and XDG_CONFIG_DIRS into a temporary folder, so registering writes the entry
 * there. A service whose program-path provider returns nothing reports unavailable and refuses to
 * register.
 */
#include "app/SystemLoginItemService.hpp"
#include "platform/foundation/Environment.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using platform::foundation::ScopedEnvironment;

namespace {

class SystemLoginItemServiceTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    // Members are initialised in declaration order, so folder exists before these environment
    // values are built from its path.
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", (folder / "config").string()};
    ScopedEnvironment configDirs{"XDG_CONFIG_DIRS", (folder / "system").string()};
};

}  // namespace

TEST_F(SystemLoginItemServiceTest, FollowsTheAutostartEntryOfTheRunningProgram) {
    SystemLoginItemService service;
    EXPECT_EQ(service.state(), LoginItemState::disabled);
    service.registerItem();
    EXPECT_EQ(service.state(), LoginItemState::enabled);
    EXPECT_TRUE(std::filesystem::exists(folder / "config/autostart/quenly.desktop"));
    service.unregisterItem();
    EXPECT_EQ(service.state(), LoginItemState::disabled);
}

TEST_F(SystemLoginItemServiceTest, IsUnavailableWithoutAProgramFile) {
    // The injected provider yields no program path, so the service has nothing to put in an entry.
    // Registering throws and leaves no file behind.
    SystemLoginItemService service([] { return std::optional<std::filesystem::path>(); });
    EXPECT_EQ(service.state(), LoginItemState::unavailable);
    EXPECT_THROW(service.registerItem(), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(folder / "config/autostart/quenly.desktop"));
}
