#pragma once

#include "bench/AnchorProgram.hpp"
#include "bench/QuietProcess.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// The anchor of the hashing benchmarks: the faster of coreutils' sha256sum and
// OpenSSL's `dgst -sha256` (several times faster here) hashing the same files, each
// in one process with its output thrown away, in wall seconds. A tool that is
// missing sits out; throws when neither runs, naming their packages.
inline double fastestSha256Seconds(const std::vector<std::string>& files) {
    const std::vector<std::pair<AnchorProgram, std::vector<std::string>>> tools{
        {{"sha256sum", "coreutils"}, {"sha256sum"}}, {{"openssl", "openssl"}, {"openssl", "dgst", "-sha256"}}};
    double fastest = -1;
    std::string missing;
    for (const auto& [anchor, command] : tools) {
        if (const auto reason = anchorMissing(anchor)) {
            missing += (missing.empty() ? "" : "; ") + *reason;
            continue;
        }
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), files.begin(), files.end());
        const auto start = std::chrono::steady_clock::now();
        const auto child = spawnQuietly(arguments);
        int status = 0;
        if (!child || ::waitpid(*child, &status, 0) != *child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error(anchor.program + " failed");
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fastest = fastest < 0 ? seconds : std::min(fastest, seconds);
    }
    if (fastest < 0) throw std::runtime_error(missing);
    return fastest;
}

}  // namespace bench
