#pragma once

#include "bench/QuietProcess.hpp"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The system interpreter that Debian's python3-* packages install into; the
// first python3 in PATH may be a user's pyenv or virtual environment without them.
inline constexpr const char* systemPython = "/usr/bin/python3";

// An outside program a benchmark compares against, and the Debian package that
// provides it. A Python anchor names the module the system interpreter must import.
struct AnchorProgram {
    std::string program;  // looked up in PATH unless it holds a slash
    std::string package;
    std::string pythonModule = {};
};

namespace detail {

inline bool executable(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (::access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

inline bool imports(const std::string& module) {
    const auto child = spawnQuietly({systemPython, "-c", "import " + module}, {2});
    int status = 0;
    return child && ::waitpid(*child, &status, 0) == *child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace detail

// Why the anchor cannot run, naming its package, or nothing when it can.
inline std::optional<std::string> anchorMissing(const AnchorProgram& anchor) {
    const std::string install = " (Debian package " + anchor.package + "; scripts/install-deps --bench-data)";
    if (!detail::executable(anchor.program)) return "anchor missing: " + anchor.program + install;
    if (!anchor.pythonModule.empty() && !detail::imports(anchor.pythonModule)) {
        return "anchor missing: " + anchor.pythonModule + " for " + anchor.program + install;
    }
    return std::nullopt;
}

// Skips the comparison, saying what is missing, when the anchor cannot run.
inline bool skipWithoutAnchor(benchmark::State& state, const AnchorProgram& anchor) {
    const auto missing = anchorMissing(anchor);
    if (missing) state.SkipWithError(missing->c_str());
    return missing.has_value();
}

}  // namespace bench
