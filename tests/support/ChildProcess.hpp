#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A program started by argument vector (no shell) whose standard output the
// test reads line by line; stopped (SIGTERM, then SIGKILL) and reaped when
// the object goes.
class ChildProcess {
public:
    using Milliseconds = std::chrono::milliseconds;

    // `input`, when given, is written to the program's standard input, which is then closed.
    // With `withStandardError`, the program's standard error is read as output too.
    explicit ChildProcess(const std::vector<std::string>& arguments, std::optional<std::string> input = std::nullopt,
                          bool withStandardError = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next output line that starts with `prefix` (earlier lines are
    // skipped), or nothing when none comes in time.
    std::optional<std::string> waitForLine(const std::string& prefix, Milliseconds timeout = Milliseconds(5000));
    // Every output line read so far, and whatever else arrives within `settle`.
    std::vector<std::string> lines(Milliseconds settle = Milliseconds(0));
    // All output until the program ends, and its exit status (nothing: it did not end in time).
    std::optional<int> waitForExit(Milliseconds timeout = Milliseconds(5000));
    const std::string& output() const { return output_; }
    void stop();

private:
    bool readMore(Milliseconds timeout);

    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::string output_;
    std::size_t consumed_ = 0;
    std::size_t nextLine_ = 0;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

// The test X client's path (built beside the tests).
std::string x11TestClientPath();

}  // namespace testsupport
