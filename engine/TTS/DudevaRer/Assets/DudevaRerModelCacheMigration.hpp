#pragma once

#include "engine/Repo.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/foundation/FileManager.hpp"

#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// Legacy Kokoro stage bundles cached before the hub added flexible-shape
// metadata lack the attribute in their "model.mil".
class DudevaRerModelCompatibility {
public:
    // The named bundles in `repoDirectory` that exist but lack the attribute, sorted.
    static std::vector<std::string> existingBundlesRequiringMigration(
        const std::filesystem::path& repoDirectory, const std::set<std::string>& modelNames,
        const platform::foundation::FileManager& fileManager = platform::foundation::FileManager::defaultManager());
    // Whether the bundle's "model.mil" reads and holds the attribute's bytes.
    static bool carriesFlexibleShapeAttribute(const std::filesystem::path& bundle);
    // Carries the attribute and has all its files: the hub places them one at
    // a time, so the program can be there before the weights it names.
    static bool isCurrent(const std::filesystem::path& bundle);
};

// Replaces stale stage bundles: moves them aside, downloads the repository
// again, checks the new bundles and drops the backups, or puts them back on
// any failure. A migration cut off half-way is finished or undone first.
class DudevaRerModelCacheMigrationCoordinator {
public:
    static constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

    explicit DudevaRerModelCacheMigrationCoordinator(
        const platform::foundation::FileManager& fileManager = platform::foundation::FileManager::defaultManager());

    static DudevaRerModelCacheMigrationCoordinator& shared();

    // Repairs of one folder run one at a time (its FolderLock, held throughout).
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const ProgressHandler& progressHandler,
                        std::stop_token stop = {}) const;
    void recoverInterruptedMigration(const std::filesystem::path& repoDirectory,
                                     const std::set<std::string>& modelNames) const;
    // Never throws; what cannot be put back is left for the next recovery.
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& repoDirectory) const;

private:
    const platform::foundation::FileManager& fileManager_;
    AppLogger logger_;
};

}  // namespace tessaro
