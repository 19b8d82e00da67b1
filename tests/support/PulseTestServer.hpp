#pragma once

// The PulseAudio daemon of scripts/with-test-servers as tests use it: modules
// loaded and unloaded with pactl (an argument vector, never a shell), and
// stand-ins for a server that is missing or that never answers.

#include "tests/support/TemporaryFolder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

// Runs a program found on PATH and returns what it wrote to standard output;
// throws when it cannot start or exits with a failure.
inline std::string runProgram(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char chunk[256];
    for (ssize_t n; spawned == 0 && (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
    ::close(pipeEnds[0]);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
    return output;
}

// A name no other test run uses.
inline std::string uniqueName(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A module of the test daemon, unloaded again when the object goes (unless
// the test unloaded it first).
class PulseModule {
public:
    // pactl load-module <module> <arguments...>
    PulseModule(const std::string& module, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"pactl", "load-module", module};
        command.insert(command.end(), arguments.begin(), arguments.end());
        index_ = std::stoi(runProgram(command));
    }
    ~PulseModule() {
        try {
            unload();
        } catch (...) {
        }
    }
    PulseModule(const PulseModule&) = delete;
    PulseModule& operator=(const PulseModule&) = delete;

    void unload() {
        if (index_ < 0) return;
        const int index = std::exchange(index_, -1);
        runProgram({"pactl", "unload-module", std::to_string(index)});
    }

private:
    int index_ = -1;
};

// A sound server that accepts connections and never answers.
class SilentServer {
public:
    SilentServer() {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = (folder_ / "native").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 16) != 0) {
            throw std::runtime_error("cannot make the silent server's socket");
        }
        address_ = "unix:" + path;
    }
    ~SilentServer() { ::close(socket_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    const std::string& address() const { return address_; }

private:
    TemporaryFolder folder_;
    int socket_ = -1;
    std::string address_;
};

// A daemon of the test's own, which it may stop and start again; it offers
// one sink "private-null".
class PrivatePulseServer {
public:
    PrivatePulseServer() : address_("unix:" + (folder_ / "native").string()) { start(); }
    ~PrivatePulseServer() { stop(); }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    const std::string& address() const { return address_; }

    // Returns once the daemon answers.
    void start() {
        const std::string home = "HOME=" + folder_.path().string();
        const std::string runtime = "XDG_RUNTIME_DIR=" + folder_.path().string();
        const char* path = std::getenv("PATH");
        const std::string searchPath = std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
        std::vector<std::string> arguments{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                           "--use-pid-file=no", "--disable-shm=yes", "-L",
                                           "module-native-protocol-unix auth-anonymous=1 socket=" +
                                               (folder_ / "native").string(),
                                           "-L", "module-null-sink sink_name=private-null"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> environment{const_cast<char*>(home.c_str()), const_cast<char*>(runtime.c_str()),
                                       const_cast<char*>(searchPath.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start pulseaudio");
        for (int attempt = 0; attempt < 200; ++attempt) {
            try {
                runProgram({"pactl", "-s", address_, "info"});
                return;
            } catch (const std::runtime_error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        throw std::runtime_error("the private pulseaudio did not answer");
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(std::exchange(pid_, 0), nullptr, 0);
    }

private:
    TemporaryFolder folder_;
    std::string address_;
    pid_t pid_ = 0;
};

// The address of a server that does not exist.
inline std::string missingServerAddress() { return "unix:/nonexistent/quenly-test/native"; }

}  // namespace testsupport
