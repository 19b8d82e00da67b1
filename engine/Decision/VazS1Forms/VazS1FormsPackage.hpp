#pragma once

#include <filesystem>
#include <optional>

namespace tessaro {

// A local model package ready for compiling. The compiler does not follow
// symbolic links, so a package holding any is compiled from a copy with every
// link resolved; the caller removes `temporaryDirectory` once compiling is over.
struct VazS1FormsPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;

    // The package where it lies when it holds no link, else a copy in a new
    // private folder of the user's temporary folder. A link cycle, a special file or a
    // copy beyond 4 GiB or 100,000 items once links are resolved is refused
    // (VazS1FormsError invalidModel) before anything is copied, and nothing is
    // left behind; file-system errors pass unchanged.
    static VazS1FormsPackage prepare(const std::filesystem::path& package);
};

}  // namespace tessaro
