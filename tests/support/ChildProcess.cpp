/*
 * Starts a program with posix_spawnp and collects its output as it arrives. Standard output, and
 * optionally standard error, go into one pipe, and standard input is fed from another. readMore is
 * the only reader: it polls the output pipe, appends to output_ and splits complete lines into
 * lines_, with consumed_ marking where the unfinished tail begins. waitForLine, lines and
 * waitForExit all pump readMore until their deadline, and stop and the destructor rely on
 * waitForExit to reap the child and set status_.
 */
#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

// Passed to posix_spawnp so the child inherits the test's environment.
extern char** environ;

namespace testsupport {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, std::optional<std::string> input,
                           bool withStandardError) {
    int output[2];
    int feed[2];
    // O_CLOEXEC keeps the original pipe ends out of the child after exec, while the dup2 copies on
    // 0, 1 and 2 stay open; a stray write end in the child would keep the reader from ever seeing
    // end of file.
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(feed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Both streams share output[1], so their lines interleave in the order the child writes them.
    if (withStandardError) posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copies of the child's ends, so a read returns 0 once the child and its
    // descendants have closed the write end.
    close(output[1]);
    close(feed[0]);
    outputFd_ = output[0];
    if (error != 0) {
        close(feed[1]);
        throw std::runtime_error("cannot start " + arguments.at(0));
    }
    // A short write loops, and a failed write (for instance, the child closed its input) stops
    // feeding.
    std::size_t written = 0;
    while (input && written < input->size()) {
        const ssize_t n = write(feed[1], input->data() + written, input->size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Closing the write end gives the child end of file on standard input.
    close(feed[1]);
}

ChildProcess::~ChildProcess() {
    stop();
    close(outputFd_);
}

void ChildProcess::stop() {
    // A set status_ means the child was already reaped.
    if (status_ || pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // The child gets a 2-second grace period before SIGKILL and a blocking reap; the status then
    // reads 128 + 9 = 137, as a shell reports it.
    if (!waitForExit(Milliseconds(2000))) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
    }
}

// Returns false on timeout, error or end of file alike, which callers treat as "nothing more for
// now"; each call reads at most 64 KiB.
bool ChildProcess::readMore(Milliseconds timeout) {
    pollfd descriptor{outputFd_, POLLIN, 0};
    if (poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t count = read(outputFd_, buffer, sizeof buffer);
    if (count <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(count));
    std::size_t newline;
    // Only newline-terminated text becomes a line; a trailing fragment waits past consumed_ until
    // its newline arrives, while output_ keeps everything.
    while ((newline = output_.find('\n', consumed_)) != std::string::npos) {
        lines_.push_back(output_.substr(consumed_, newline - consumed_));
        consumed_ = newline + 1;
    }
    return true;
}

// rfind(prefix, 0) == 0 is a starts-with test; skipped lines stay in lines_, and nextLine_ ensures
// each match is returned once.
std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix, Milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t next = nextLine_;
    while (true) {
        for (; next < lines_.size(); ++next) {
            if (lines_[next].rfind(prefix, 0) == 0) {
                nextLine_ = next + 1;
                return lines_[next];
            }
        }
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        readMore(left);
    }
}

// With the default settle of 0, the loop exits at once and only lines already read are returned.
std::vector<std::string> ChildProcess::lines(Milliseconds settle) {
    const auto deadline = Clock::now() + settle;
    while (true) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !readMore(left)) break;
    }
    return lines_;
}

std::optional<int> ChildProcess::waitForExit(Milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        // Reading while waiting lets a child blocked on a full pipe finish; the short sleep covers
        // end of file, where readMore returns immediately.
        if (!readMore(Milliseconds(10))) std::this_thread::sleep_for(Milliseconds(5));
    }
    // Drains whatever is still buffered after the exit without waiting.
    while (readMore(Milliseconds(0))) {
    }
    return status_;
}

// The path is fixed at build time by a macro.
std::string x11TestClientPath() { return QUENLY_X11_TEST_CLIENT; }

}  // namespace testsupport
