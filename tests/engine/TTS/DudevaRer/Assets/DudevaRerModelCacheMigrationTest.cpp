/*
 * Tests the repair that replaces cached model bundles whose model.mil lacks the flexible-shape
 * attribute, working in a temporary models folder against a loopback hub. Stale and current
 * bundles differ only in the program text that stageProgram gives them. During a migration, each
 * bundle being replaced is kept in a sibling folder named with the backup suffix, and a leftover
 * backup marks an interrupted migration. The tests check program text, backup folders, log lines
 * and the hub's request list after each repair. FailingFileManager, passed to a coordinator,
 * refuses chosen moves and removals to drive the roll-back and warning paths.
 */
#include "engine/TTS/DudevaRer/Assets/DudevaRerModelCacheMigration.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/KokoroStageProgram.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include "StageBundleFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using testsupport::readFileBytes;
using tessaro::DudevaRerModelCacheMigrationCoordinator;
using tessaro::DudevaRerModelCompatibility;
using testsupport::HubRepository;

// Program texts with and without the attribute; the repair replaces a bundle whose model.mil holds
// the stale text or is missing.
const std::string current = testsupport::kokoro::stageProgram(true);
const std::string stale = testsupport::kokoro::stageProgram(false);
const std::string tail = "KokoroTail_v2.mlmodelc";
const std::string albert = "KokoroAlbert.mlmodelc";
// Appended to a bundle's folder name for its backup during a migration.
const std::string suffix = ".pre-flexible-shape-migration";

std::vector<std::string> bundleNames() {
    const auto names = tessaro::ModelNames::DudevaRer::requiredCoreMLModels();
    return {names.begin(), names.end()};
}

// The hub's "ANE" folder: the seven bundles with `program` as their model text.
HubRepository kokoroRepository(const std::string& program) {
    HubRepository repository("Norvale/kokoro-82m-coreml");
    for (const auto& name : bundleNames()) {
        repository.file("ANE/" + name + "/coremldata.bin", "compiled " + name);
        repository.file("ANE/" + name + "/model.mil", program);
    }
    repository.file("ANE/vocab.json", R"({"vocab": {"a": 1}})");
    repository.file("ANE/af_heart.bin", std::string(522240, '\0'));
    return repository;
}

// The "ANE" folder with current bundles that load, the tail's files as given.
HubRepository loadableRepository(const stagebundles::BundleFiles& tailFiles) {
    HubRepository repository("Norvale/kokoro-82m-coreml");
    for (const auto& name : bundleNames()) {
        stagebundles::addBundle(repository, "ANE/" + name, name == tail ? tailFiles : stagebundles::stageBundle(true));
    }
    repository.file("ANE/vocab.json", R"({"vocab": {"a": 1}})");
    repository.file("ANE/af_heart.bin", std::string(522240, '\0'));
    return repository;
}

// Fails the operations a test names, on the paths whose file name it names.
class FailingFileManager : public platform::foundation::FileManager {
public:
    std::set<std::string> failMoveOf;
    std::set<std::string> failRemoveOf;

    void moveItem(const fs::path& from, const fs::path& to) const override {
        if (failMoveOf.contains(from.filename().string())) fail(from);
        FileManager::moveItem(from, to);
    }
    void removeItem(const fs::path& path) const override {
        if (failRemoveOf.contains(path.filename().string())) fail(path);
        FileManager::removeItem(path);
    }

private:
    [[noreturn]] static void fail(const fs::path& path) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied), "refused " + path.string());
    }
};

class DudevaRerModelCacheMigrationTest : public ::testing::Test {
protected:
    // The registry is reset before the base URL is set, so downloads go to this test's hub.
    DudevaRerModelCacheMigrationTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        hub.serve(kokoroRepository(current));
    }
    // Offline mode is set through a static call, so it is switched back here in case a test ends
    // while offline.
    ~DudevaRerModelCacheMigrationTest() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

public:  // for the tables' set-up steps

    fs::path repoDirectory() const { return models / "kokoro-82m-coreml/ANE"; }
    // With no program the model.mil is removed. The compatibility check then treats the bundle as
    // needing migration.
    void writeBundle(const std::string& name, const std::optional<std::string>& program) const {
        fs::create_directories(repoDirectory() / name);
        std::ofstream(repoDirectory() / name / "coremldata.bin") << "old " << name;
        if (program) {
            std::ofstream(repoDirectory() / name / "model.mil") << *program;
        } else {
            fs::remove(repoDirectory() / name / "model.mil");
        }
    }
    void writeAllBundles(const std::string& program) const {
        for (const auto& name : bundleNames()) writeBundle(name, program);
    }
    // Every bundle current and loadable but the tail, whose files are given.
    void writeLoadableBundles(const stagebundles::BundleFiles& tailFiles) const {
        for (const auto& name : bundleNames()) {
            stagebundles::writeBundle(repoDirectory() / name, name == tail ? tailFiles : stagebundles::stageBundle(true));
        }
    }
    // Each repair uses the dudevaRer repo, the models root and the repo folder, with an empty last
    // argument.
    void repair(const DudevaRerModelCacheMigrationCoordinator& coordinator) const {
        coordinator.repairIfNeeded(tessaro::Repo::dudevaRer, models.path(), repoDirectory(), {});
    }
    void repair() const { repair(DudevaRerModelCacheMigrationCoordinator::shared()); }
    // Counts hub requests for file content, whose paths contain "/resolve/". The total grows
    // across a test, so callers compare it with an earlier count.
    std::size_t downloads() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) count += request.path.find("/resolve/") != std::string::npos;
        return count;
    }
    std::string program(const std::string& name) const { return readFileBytes(repoDirectory() / name / "model.mil"); }
    bool hasBackup(const std::string& name) const { return fs::exists(repoDirectory() / (name + suffix)); }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder models;
    testsupport::CapturedLog log{"DudevaRerModelCacheMigration"};
};

// Only bundles present on disk are listed. The current one and the unwritten ones are left out,
// while a folder in place of model.mil counts as stale. A missing repo folder yields an empty
// list.
TEST_F(DudevaRerModelCacheMigrationTest, StaleBundlesAreThoseOnDiskWithoutTheAttribute) {
    writeBundle(albert, current);
    writeBundle(tail, stale);
    writeBundle("KokoroVocoder.mlmodelc", std::nullopt);
    fs::create_directories(repoDirectory() / "KokoroNoise_v2.mlmodelc/model.mil");  // a folder where the text belongs
    const auto names = tessaro::ModelNames::DudevaRer::requiredCoreMLModels();
    EXPECT_EQ(DudevaRerModelCompatibility::existingBundlesRequiringMigration(repoDirectory(), names),
              (std::vector<std::string>{"KokoroNoise_v2.mlmodelc", tail, "KokoroVocoder.mlmodelc"}));
    EXPECT_TRUE(DudevaRerModelCompatibility::existingBundlesRequiringMigration(models / "missing", names).empty());
}

// Disk states before a repair and what it leaves, says and downloads.
TEST_F(DudevaRerModelCacheMigrationTest, RepairsEachDiskStateAsItShould) {
    struct Row {
        std::string name;
        std::function<void(const DudevaRerModelCacheMigrationTest&)> before;
        std::vector<std::string> messages;
        bool downloads;
    };
    const std::string replacing = "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: ";
    const std::string completed = "Kokoro ANE flexible-shape cache migration completed";
    const std::vector<Row> rows{
        {"all current", [](const auto& t) { t.writeAllBundles(current); }, {}, false},
        {"no folder", [](const auto&) {}, {}, false},
        {"only the tail stale",
         [](const auto& t) {
             t.writeAllBundles(current);
             t.writeBundle(tail, stale);
         },
         {replacing + tail, completed},
         true},
        {"two stale, one without model.mil",
         [](const auto& t) {
             t.writeAllBundles(current);
             t.writeBundle(tail, stale);
             t.writeBundle(albert, std::nullopt);
         },
         {replacing + albert + ", " + tail, completed},
         true},
        {"a backup beside a current bundle",
         [](const auto& t) {
             t.writeAllBundles(current);
             fs::create_directories(t.repoDirectory() / (tail + suffix));
         },
         {},
         false},
        {"a backup and no bundle",
         [](const auto& t) {
             t.writeAllBundles(current);
             fs::rename(t.repoDirectory() / tail, t.repoDirectory() / (tail + suffix));
             std::ofstream(t.repoDirectory() / (tail + suffix) / "model.mil") << stale;
         },
         {"Recovered interrupted Kokoro ANE cache migration for " + tail, replacing + tail, completed},
         true},
        {"a backup beside a stale bundle",
         [](const auto& t) {
             t.writeAllBundles(current);
             t.writeBundle(tail, stale);
             fs::create_directories(t.repoDirectory() / (tail + suffix));
             std::ofstream(t.repoDirectory() / (tail + suffix) / "model.mil") << "older";
         },
         {"Recovered interrupted Kokoro ANE cache migration for " + tail, replacing + tail, completed},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so each one starts from an empty repo folder.
        fs::remove_all(models / "kokoro-82m-coreml");
        row.before(*this);
        // The hub's request list and the log grow across rows, so only what this repair adds is
        // compared.
        const auto downloadsBefore = downloads();
        const auto messagesBefore = log.messages().size();
        repair();
        const auto messages = log.messages();
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(messagesBefore), messages.end()),
                  row.messages);
        EXPECT_EQ(downloads() > downloadsBefore, row.downloads);
        for (const auto& name : bundleNames()) {
            EXPECT_FALSE(hasBackup(name)) << name;
            // Bundles a row never wrote stay absent, so the program is checked only where a folder
            // exists.
            if (fs::exists(repoDirectory() / name)) {
                EXPECT_EQ(program(name), current) << name;
            }
        }
    }
}

// Offline, the download fails with networkDisabled. Both stale bundles are then moved back from
// their backups and no backup remains.
TEST_F(DudevaRerModelCacheMigrationTest, AFailedDownloadPutsTheStaleBundlesBack) {
    writeAllBundles(current);
    writeBundle(tail, stale);
    writeBundle(albert, stale);
    tessaro::HFClient::setOfflineMode(true);
    try {
        repair();
        ADD_FAILURE() << "repaired offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled);
    }
    EXPECT_EQ(program(tail), stale);
    EXPECT_EQ(program(albert), stale);
    EXPECT_FALSE(hasBackup(tail));
    EXPECT_FALSE(hasBackup(albert));
}

// The hub's program text differs from the local stale text but still lacks the attribute, so the
// replacement is rejected. The stale tail is put back, and albert is left without a model.mil.
TEST_F(DudevaRerModelCacheMigrationTest, AStaleHubLeavesTheOldBundlesAndNamesTheAffectedOnes) {
    hub.serve(kokoroRepository(stale + "with other content\n"));
    writeAllBundles(current);
    writeBundle(tail, stale);
    writeBundle(albert, std::nullopt);
    try {
        repair();
        ADD_FAILURE() << "repaired from a stale hub";
    } catch (const tessaro::DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), tessaro::DudevaRerError::Case::downloadFailed);
        EXPECT_EQ(error.payload(), "Replacement bundles still lack FlexibleShapeInformation: " + albert + ", " + tail);
    }
    EXPECT_EQ(program(tail), stale);
    EXPECT_FALSE(fs::exists(repoDirectory() / albert / "model.mil"));
    EXPECT_FALSE(hasBackup(tail));
}

// A migration cut off while the new bundle's files arrived left its program
// and the backup: the backup goes back and the bundle is migrated again.
TEST_F(DudevaRerModelCacheMigrationTest, RecoveryRestoresTheBackupBesideABundleNotWhole) {
    hub.serve(loadableRepository(stagebundles::stageBundle(true)));
    for (const auto& row : stagebundles::gapRows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(models / "kokoro-82m-coreml");
        writeLoadableBundles(stagebundles::withGap(stagebundles::stageBundle(true), row.gap));
        stagebundles::writeBundle(repoDirectory() / (tail + suffix), stagebundles::stageBundle(false));
        const auto messagesBefore = log.messages().size();
        repair();
        const auto messages = log.messages();
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(messagesBefore), messages.end()),
                  (std::vector<std::string>{
                      "Recovered interrupted Kokoro ANE cache migration for " + tail,
                      "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + tail,
                      "Kokoro ANE flexible-shape cache migration completed"}));
        EXPECT_EQ(stagebundles::summary(stagebundles::readBundle(repoDirectory() / tail)), stagebundles::summary(stagebundles::stageBundle(true)));
        EXPECT_FALSE(hasBackup(tail));
    }
}

// The hub's replacement carries the attribute but not all its files.
TEST_F(DudevaRerModelCacheMigrationTest, AReplacementNotWholeRollsBackAndNamesTheBundle) {
    for (const auto& row : stagebundles::gapRows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(models / "kokoro-82m-coreml");
        hub.serve(loadableRepository(stagebundles::withGap(stagebundles::stageBundle(true), row.gap)));
        writeLoadableBundles(stagebundles::stageBundle(false));
        try {
            repair();
            ADD_FAILURE() << "repaired with a bundle not whole";
        } catch (const tessaro::DudevaRerError& error) {
            EXPECT_EQ(error.errorCase(), tessaro::DudevaRerError::Case::downloadFailed);
            EXPECT_EQ(error.payload(), "Replacement bundles are incomplete: " + tail);
        }
        EXPECT_EQ(stagebundles::summary(stagebundles::readBundle(repoDirectory() / tail)), stagebundles::summary(stagebundles::stageBundle(false)));
        EXPECT_FALSE(hasBackup(tail));
    }
}

// albert's move succeeds before the tail's move is refused. That earlier move is undone, and no
// download is started.
TEST_F(DudevaRerModelCacheMigrationTest, AFailingMoveRollsBackTheEarlierMoves) {
    writeAllBundles(current);
    writeBundle(albert, stale);
    writeBundle(tail, stale);
    FailingFileManager files;
    files.failMoveOf = {tail};
    const DudevaRerModelCacheMigrationCoordinator coordinator(files);
    EXPECT_THROW(repair(coordinator), std::system_error);
    EXPECT_EQ(program(albert), stale);
    EXPECT_EQ(program(tail), stale);
    EXPECT_FALSE(hasBackup(albert));
    EXPECT_EQ(downloads(), 0u);
}

// A removal that fails after success or during recovery logs a warning and the repair still
// succeeds. A restore that fails during an offline roll-back logs an error, while the download
// error still reaches the caller. In every row the backup is left on disk.
TEST_F(DudevaRerModelCacheMigrationTest, FailingRemovalsAndRestoresAreLoggedAtTheirLevelsAndTheWorkGoesOn) {
    struct Row {
        std::string name;
        bool staleTail;  // else a current tail with a leftover backup
        std::set<std::string> failMoveOf;
        std::set<std::string> failRemoveOf;
        bool offline;
        std::string label;
        std::string line;
    };
    // The refused path is the tail's backup, so both the log line and the exception text contain
    // it.
    const auto backupPath = (repoDirectory() / (tail + suffix)).string();
    const std::string refused = ": refused " + backupPath + ": Permission denied";
    const std::vector<Row> rows{
        {"removal after success", true, {}, {tail + suffix}, false, "[WARN]",
         "Could not remove Kokoro ANE migration backup at " + backupPath + refused},
        {"removal in recovery", false, {}, {tail + suffix}, false, "[WARN]",
         "Could not remove stale Kokoro ANE migration backup at " + backupPath + refused},
        {"restore in roll-back", true, {tail + suffix}, {}, true, "[ERROR]",
         "Failed to roll back Kokoro ANE cache migration for " + tail + refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(models / "kokoro-82m-coreml");
        writeAllBundles(current);
        if (row.staleTail) {
            writeBundle(tail, stale);
        } else {
            fs::create_directories(repoDirectory() / (tail + suffix));
        }
        FailingFileManager files;
        files.failMoveOf = row.failMoveOf;
        files.failRemoveOf = row.failRemoveOf;
        const DudevaRerModelCacheMigrationCoordinator coordinator(files);
        tessaro::HFClient::setOfflineMode(row.offline);
        if (row.offline) {
            EXPECT_THROW(repair(coordinator), tessaro::DownloadError);
        } else {
            EXPECT_NO_THROW(repair(coordinator));
        }
        tessaro::HFClient::setOfflineMode(false);
        const auto messages = log.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), row.line), messages.end()) << row.line;
        // The console line is the level tag, then the category in brackets, then the message.
        EXPECT_NE(log.console().find(row.label + " [Tessaro.DudevaRerModelCacheMigration] " + row.line),
                  std::string::npos);
        EXPECT_TRUE(hasBackup(tail)) << "left for the next repair";
    }
}

// Two repairs of one folder run at the same time. Only one of them fetches the tail's program and
// logs completion; the other finds nothing left to migrate.
TEST_F(DudevaRerModelCacheMigrationTest, TwoRepairsOfOneFolderAtOnceMakeOneDownload) {
    writeAllBundles(current);
    writeBundle(tail, stale);
    auto first = std::async(std::launch::async, [this] { repair(); });
    auto second = std::async(std::launch::async, [this] { repair(); });
    first.get();
    second.get();
    EXPECT_EQ(program(tail), current);
    std::size_t tailFetches = 0;
    for (const auto& request : hub.requests()) tailFetches += request.path.ends_with(tail + "/model.mil");
    EXPECT_EQ(tailFetches, 1u);
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Kokoro ANE flexible-shape cache migration completed"), 1);
}

}  // namespace
