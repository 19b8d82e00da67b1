/*
 * Detects cached stage bundles whose "model.mil" lacks the flexible-shape attribute and replaces
 * them by downloading the repository again, keeping the old bundles as backups until the new ones
 * pass their checks. repairIfNeeded drives the work under a folder lock. It first calls
 * recoverInterruptedMigration to settle backups left by an earlier run. It then scans with
 * DudevaRerModelCompatibility, moves the stale bundles aside, downloads, and verifies the
 * replacements. On any failure it calls rollback. Backups are found only by their name plus
 * backupSuffix, which ties the three coordinator methods together.
 */
#include "engine/TTS/DudevaRer/Assets/DudevaRerModelCacheMigration.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/FolderLock.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "platform/foundation/MappedFile.hpp"
#include "platform/ml/mil/BundleCompleteness.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// Byte pattern looked for in "model.mil". It is matched as a plain substring anywhere in the file.
constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

// For example, folder/"A.mlmodelc" becomes folder/"A.mlmodelc.pre-flexible-shape-migration".
// Recovery and rollback rebuild the same path from the bare name.
fs::path backup(const fs::path& folder, const std::string& name) {
    return folder / (name + std::string(DudevaRerModelCacheMigrationCoordinator::backupSuffix));
}

// {"a", "b"} gives "a, b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace

std::vector<std::string> DudevaRerModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& repoDirectory, const std::set<std::string>& modelNames,
    const platform::foundation::FileManager& fileManager) {
    std::vector<std::string> stale;
    for (const auto& name : modelNames) {  // a set: already ascending
        const auto bundle = repoDirectory / name;
        // A bundle that is not on disk is not listed. It is left to the ordinary download, and
        // only existing bundles need moving aside.
        if (fileManager.fileExists(bundle) && !carriesFlexibleShapeAttribute(bundle)) stale.push_back(name);
    }
    return stale;
}

bool DudevaRerModelCompatibility::carriesFlexibleShapeAttribute(const fs::path& bundle) {
    try {
        const auto mapped = platform::foundation::MappedFile::map(bundle / "model.mil");
        const auto text = mapped->bytes();
        return std::search(text.begin(), text.end(), flexibleShapeAttribute.begin(), flexibleShapeAttribute.end()) !=
               text.end();
    } catch (const std::exception&) {
        return false;
    }
}

bool DudevaRerModelCompatibility::isCurrent(const fs::path& bundle) {
    return carriesFlexibleShapeAttribute(bundle) && platform::ml::mil::BundleCompleteness::check(bundle).complete;
}

DudevaRerModelCacheMigrationCoordinator::DudevaRerModelCacheMigrationCoordinator(
    const platform::foundation::FileManager& fileManager)
    : fileManager_(fileManager), logger_(std::string(LoggerCategories::dudevaRerModelCacheMigration)) {}

DudevaRerModelCacheMigrationCoordinator& DudevaRerModelCacheMigrationCoordinator::shared() {
    // Function-local static, built once on first call with the default file manager. The language
    // makes its initialisation thread-safe.
    static DudevaRerModelCacheMigrationCoordinator coordinator;
    return coordinator;
}

void DudevaRerModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const ProgressHandler& progressHandler,
                                                             std::stop_token stop) const {
    // Held until return, covering recovery, the moves, the download and the cleanup, so two
    // repairs of one folder cannot interleave their backups.
    const FolderLock lock(repoDirectory, stop);
    const auto names = ModelNames::DudevaRer::requiredCoreMLModels();
    // Must run before the scan. A leftover backup is either dropped or restored, and a restored
    // legacy bundle is then found stale again below.
    recoverInterruptedMigration(repoDirectory, names);
    const auto stale =
        DudevaRerModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names, fileManager_);
    if (stale.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(stale));

    // Rollback undoes exactly this list, so a name is added only after its move succeeded.
    std::vector<std::string> moved;
    for (const auto& name : stale) {
        try {
            fileManager_.moveItem(repoDirectory / name, backup(repoDirectory, name));
        } catch (...) {
            // The failing name is not yet in moved, so its bundle is left where it was. Only
            // earlier moves are undone before rethrowing.
            rollback(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }
    try {
        // The whole repository is requested. The stale bundles are now absent, so the hub has to
        // fetch them again.
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, std::nullopt,
                           HubTask{stop});
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }
    std::vector<std::string> lacking;
    std::vector<std::string> incomplete;
    for (const auto& name : moved) {
        const auto bundle = repoDirectory / name;
        // A bundle that has the attribute but fails isCurrent can only be failing the completeness
        // check.
        if (!DudevaRerModelCompatibility::carriesFlexibleShapeAttribute(bundle)) {
            lacking.push_back(name);
        } else if (!DudevaRerModelCompatibility::isCurrent(bundle)) {
            incomplete.push_back(name);
        }
    }
    if (!lacking.empty() || !incomplete.empty()) {
        rollback(moved, repoDirectory);
        // When both lists are non-empty, the message names only the lacking bundles.
        throw DudevaRerError(DudevaRerError::Case::downloadFailed,
                             lacking.empty() ? "Replacement bundles are incomplete: " + joined(incomplete)
                                             : "Replacement bundles still lack FlexibleShapeInformation: " +
                                                   joined(lacking));
    }
    for (const auto& name : moved) {
        try {
            // A backup that cannot be deleted is only logged. The next recoverInterruptedMigration
            // finds the bundle current and retries the removal.
            fileManager_.removeItem(backup(repoDirectory, name));
        } catch (const std::exception& error) {
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup(repoDirectory, name).string() +
                            ": " + describe(error));
        }
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void DudevaRerModelCacheMigrationCoordinator::recoverInterruptedMigration(
    const fs::path& repoDirectory, const std::set<std::string>& modelNames) const {
    for (const auto& name : modelNames) {
        const auto saved = backup(repoDirectory, name);
        if (!fileManager_.fileExists(saved)) continue;
        const auto bundle = repoDirectory / name;
        // A current bundle beside its backup means an earlier run got past the download, so the
        // backup is no longer needed.
        if (DudevaRerModelCompatibility::isCurrent(bundle)) {
            try {
                fileManager_.removeItem(saved);
            } catch (const std::exception& error) {
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + saved.string() + ": " +
                                describe(error));
            }
            continue;
        }
        // Otherwise whatever sits at the name is discarded and the backup restored. Errors here
        // propagate and abort the repair.
        if (fileManager_.fileExists(bundle)) fileManager_.removeItem(bundle);
        fileManager_.moveItem(saved, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void DudevaRerModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved,
                                                       const fs::path& repoDirectory) const {
    // Reverse order of the moves. Each name is handled on its own, so one failure does not stop
    // the others from being restored.
    for (auto name = moved.rbegin(); name != moved.rend(); ++name) {
        const auto bundle = repoDirectory / *name;
        try {
            if (fileManager_.fileExists(bundle)) fileManager_.removeItem(bundle);
            if (fileManager_.fileExists(backup(repoDirectory, *name))) {
                fileManager_.moveItem(backup(repoDirectory, *name), bundle);
            }
        } catch (const std::exception& error) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + describe(error));
        }
    }
}

}  // namespace tessaro
