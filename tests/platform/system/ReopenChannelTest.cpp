/*
 * Tests ReopenChannel, which listens on an owner-only Unix socket. A client sending exactly
 * "reopen\n" gets "ok\n", and the channel posts the action to the executor instead of running it
 * inline. Any other request is closed without a reply. The channel replaces a stale socket file,
 * removes its file when destroyed and throws on a path too long for a socket address. Actions
 * posted before destruction do nothing if run afterwards. exchange speaks to the socket directly
 * so the tests can see the raw reply.
 */
#include "platform/system/ReopenChannel.hpp"

#include "platform/runtime/ManualExecutor.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>

using platform::runtime::ManualExecutor;
using platform::system::ReopenChannel;

namespace {

// Connects to the socket, sends `bytes` and returns what came back before the server closed.
std::string exchange(const std::filesystem::path& path, const std::string& bytes) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return "<no connection>";
    }
    ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[64];
    ssize_t count = 0;
    while ((count = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(count));
    ::close(descriptor);
    return answer;
}

}  // namespace

TEST(ReopenChannelTest, AReopenRequestRunsTheActionOnTheExecutor) {
    testsupport::TemporaryFolder folder;
    ManualExecutor executor;
    int reopened = 0;
    ReopenChannel channel(folder / "quenly.socket", executor, [&] { ++reopened; });
    struct stat info {};
    ASSERT_EQ(::stat((folder / "quenly.socket").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The socket file is owner-only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(ReopenChannel::requestReopen(folder / "quenly.socket"));
    // The request has been answered, but the action waits for the executor.
    EXPECT_EQ(reopened, 0);  // only on the executor
    executor.runUntil([&] { return reopened == 1; });
    EXPECT_TRUE(ReopenChannel::requestReopen(folder / "quenly.socket"));
    executor.runUntil([&] { return reopened == 2; });
}

TEST(ReopenChannelTest, AnythingButTheReopenRequestIsRefused) {
    testsupport::TemporaryFolder folder;
    ManualExecutor executor;
    int reopened = 0;
    ReopenChannel channel(folder / "quenly.socket", executor, [&] { ++reopened; });
    // Another command, a missing newline, extra words, wrong case and an empty request each get a
    // closed connection with no reply.
    for (const std::string request : {"quit\n", "reopen", "reopen now\n", "REOPEN\n", ""}) {
        EXPECT_EQ(exchange(folder / "quenly.socket", request), "") << request;
    }
    EXPECT_EQ(exchange(folder / "quenly.socket", "reopen\n"), "ok\n");
    executor.runUntil([&] { return reopened == 1; });
    // Running until idle shows the refused requests posted nothing extra.
    executor.runUntilIdle();
    EXPECT_EQ(reopened, 1);
}

TEST(ReopenChannelTest, AStaleSocketIsReplacedAndTheSocketGoesWithTheChannel) {
    testsupport::TemporaryFolder folder;
    const auto path = folder / "quenly.socket";
    {
        // A crashed run leaves its bound socket file behind.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // Binding creates the socket file; closing without unlinking leaves that file with nobody
        // listening.
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    // Nothing listens on the stale file, so the request fails.
    EXPECT_FALSE(ReopenChannel::requestReopen(path));
    ManualExecutor executor;
    bool reopened = false;
    {
        ReopenChannel channel(path, executor, [&] { reopened = true; });
        EXPECT_TRUE(ReopenChannel::requestReopen(path));
        executor.runUntil([&] { return reopened; });
    }
    // Destroying the channel removes its socket file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(ReopenChannel::requestReopen(path));
}

TEST(ReopenChannelTest, ARequestAnsweredAfterTheChannelWentRunsNothing) {
    testsupport::TemporaryFolder folder;
    ManualExecutor executor;
    bool reopened = false;
    {
        ReopenChannel channel(folder / "quenly.socket", executor, [&] { reopened = true; });
        EXPECT_TRUE(ReopenChannel::requestReopen(folder / "quenly.socket"));
    }
    // The channel is gone before the executor runs, so the posted action must do nothing.
    executor.runUntilIdle();
    EXPECT_FALSE(reopened);
}

TEST(ReopenChannelTest, APathTooLongForASocketThrows) {
    testsupport::TemporaryFolder folder;
    ManualExecutor executor;
    // The 120-character name alone exceeds the sun_path field of sockaddr_un.
    const auto path = folder / std::string(120, 'x');
    EXPECT_THROW(ReopenChannel(path, executor, [] {}), std::system_error);
    // The failed constructor leaves no socket to answer.
    EXPECT_FALSE(ReopenChannel::requestReopen(path));
}
