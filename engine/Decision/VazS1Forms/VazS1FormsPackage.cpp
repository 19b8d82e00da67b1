/*
 * Readies a model package for the compiler. A package without symbolic links is used in place; any
 * other is copied, with every link resolved, into a new private folder under the user's temporary
 * directory. CopyPlan first walks the same resolved tree the copy will walk. It caches each
 * canonical folder's size and tracks the current chain of ancestors, so it refuses cycles,
 * non-regular files and oversized trees before anything is written. If copyResolvingLinks then
 * throws, the whole temporary root is removed and the error is rethrown.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsPackage.hpp"

#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Uuid.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;

namespace {

// 4 × 2^30 bytes, that is 4 GiB.
constexpr std::uintmax_t byteLimit = std::uintmax_t{4} << 30;
// Files and folders both count toward this limit, and each folder counts itself as one item.
constexpr std::uintmax_t itemLimit = 100'000;

bool holdsLink(const fs::path& package) {
    // By default the iterator does not descend through directory links, but it still reports them,
    // and any single link sends the package down the copy path.
    for (const auto& entry : fs::recursive_directory_iterator(package)) {
        if (entry.is_symlink()) return true;
    }
    return false;
}

// Measures the package as the copy will see it, links resolved: refuses cycles,
// special files and a copy too large before anything is written. A folder is
// measured once however many links lead to it.
class CopyPlan {
public:
    explicit CopyPlan(const fs::path& package) : package_(package) {}

    void check() {
        // Holds only the folders on the current descent path, unlike measured_, which keeps every
        // finished folder.
        std::set<fs::path> ancestors;
        measure(package_, ancestors);
    }

private:
    struct Size {
        std::uintmax_t items = 0;
        std::uintmax_t bytes = 0;
    };

    Size measure(const fs::path& source, std::set<fs::path>& ancestors) {
        // Resolving all links here means two links to the same folder share one cache key.
        const fs::path resolved = fs::canonical(source);
        if (fs::is_regular_file(resolved)) return within({1, fs::file_size(resolved)});
        if (!fs::is_directory(resolved)) {
            throw VazS1FormsError::invalidModel("Package contains a special file: " +
                                                source.lexically_relative(package_).string());
        }
        // A folder reached again through another link reuses its cached size, which the caller
        // still adds, because the copy duplicates the folder for each link.
        if (const auto known = measured_.find(resolved); known != measured_.end()) return known->second;
        // This is checked after the cache lookup. A finished folder has already left ancestors, so
        // only a folder that reappears on its own descent path counts as a cycle.
        if (!ancestors.insert(resolved).second) throw VazS1FormsError::invalidModel("Package contains a symbolic-link cycle");
        Size total{1, 0};
        for (const auto& entry : fs::directory_iterator(resolved)) {
            const Size part = measure(entry.path(), ancestors);
            // Each part is already within the limits, and the running total is checked after every
            // addition, so the sum of two in-limit values cannot overflow uintmax_t.
            total = within({total.items + part.items, total.bytes + part.bytes});
        }
        ancestors.erase(resolved);
        return measured_[resolved] = total;
    }

    // Every sum is checked as it grows, so none can overflow.
    static Size within(Size size) {
        if (size.items > itemLimit || size.bytes > byteLimit) {
            throw VazS1FormsError::invalidModel("Package is too large once symbolic links are resolved");
        }
        return size;
    }

    fs::path package_;
    std::map<fs::path, Size> measured_;
};

void copyResolvingLinks(const fs::path& from, const fs::path& to) {
    const fs::path resolved = fs::canonical(from);
    if (!fs::is_directory(resolved)) {
        // Copying the resolved target turns a link to a file into an ordinary file.
        fs::copy_file(resolved, to);
        return;
    }
    fs::create_directory(to);
    // Each entry is canonicalised again in the recursive call, so links nested inside copied
    // folders are followed too.
    for (const auto& entry : fs::directory_iterator(resolved)) copyResolvingLinks(entry.path(), to / entry.path().filename());
}

}  // namespace

VazS1FormsPackage VazS1FormsPackage::prepare(const fs::path& package) {
    const fs::path resolved = fs::canonical(package);
    // A package without links is returned at its canonical path, with no temporary directory for
    // the caller to remove.
    if (!holdsLink(resolved)) return {resolved, std::nullopt};
    CopyPlan(resolved).check();
    const fs::path root = platform::foundation::Paths::userTemporaryDirectory() / platform::foundation::Uuid::random().string();
    // Private from the start: the copy is what gets compiled and loaded.
    platform::foundation::FileSystem::createPrivateDirectories(root);
    // A path ending in a separator has no filename, so the parent's name is used instead; for
    // example, "/a/model.pkg/" yields "model.pkg".
    const fs::path copy = root / (package.has_filename() ? package.filename() : package.parent_path().filename());
    try {
        copyResolvingLinks(resolved, copy);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        throw;
    }
    return {copy, root};
}

}  // namespace tessaro
