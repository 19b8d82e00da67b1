#include "engine/TTS/DudevaRer/Assets/DudevaRerModelCacheMigration.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include "StageBundleFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <numeric>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tessaro::DudevaRerModelCacheMigrationCoordinator;
using tessaro::DudevaRerResourceDownloader;
using tessaro::DudevaRerVariant;

const std::string suffix = ".pre-flexible-shape-migration";

std::vector<std::string> bundleNames() {
    const auto names = tessaro::ModelNames::DudevaRer::requiredCoreMLModels();
    return {names.begin(), names.end()};
}

// Counts a migration's steps in the child that runs it; at step `killAt` the
// child tells the parent, which kills it there.
class Steps {
public:
    Steps(int killAt, int parent) : killAt_(killAt), parent_(parent) {}

    void step() {
        if (++count_ != killAt_) return;
        [[maybe_unused]] const auto sent = ::write(parent_, "k", 1);
        for (;;) ::pause();
    }
    int count() const { return count_; }

private:
    std::atomic<int> count_ = 0;
    int killAt_;
    int parent_;
};

// The coordinator's moves and removals are steps; a removal is also a step
// part-way, after the first file of a folder has gone.
class SteppingFileManager : public platform::foundation::FileManager {
public:
    explicit SteppingFileManager(Steps& steps) : steps_(steps) {}

    void moveItem(const fs::path& from, const fs::path& to) const override {
        steps_.step();
        FileManager::moveItem(from, to);
    }
    void removeItem(const fs::path& path) const override {
        steps_.step();
        std::error_code ignored;
        for (const auto& item : fs::recursive_directory_iterator(path, ignored)) {
            if (item.is_regular_file()) {
                fs::remove(item.path(), ignored);
                break;
            }
        }
        steps_.step();
        FileManager::removeItem(path);
    }

private:
    Steps& steps_;
};

// The migration as a killed child left it: killed, or finished after `steps` steps.
struct Outcome {
    bool killed = false;
    int steps = 0;
};

// Every file the hub places is synced, which on a disk costs more than the
// rest of a migration and tells nothing about kills: the cache lies on a
// memory file system where there is one.
bool useMemoryFileSystem(testsupport::ProcessEnvironment& environment) {
    std::error_code missing;
    if (!fs::is_directory("/dev/shm", missing)) return false;
    environment.set("TMPDIR", "/dev/shm");
    return true;
}

class DudevaRerModelCacheMigrationKillTest : public ::testing::Test {
protected:
    DudevaRerModelCacheMigrationKillTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        testsupport::HubRepository repository("Norvale/kokoro-82m-coreml");
        for (const auto& name : bundleNames()) stagebundles::addBundle(repository, "ANE/" + name, current);
        repository.file("ANE/vocab.json", R"({"vocab": {"a": 1}})");
        repository.file("ANE/af_heart.bin", std::string(522240, '\0'));
        hub.serve(repository);
    }
    ~DudevaRerModelCacheMigrationKillTest() override { tessaro::ModelRegistry::resetForTesting(); }

    fs::path repoDirectory() const { return models / "kokoro-82m-coreml/ANE"; }

    // The cache before the migration: stale bundles that load, the vocabulary and the voice.
    void writeStaleCache() const {
        fs::remove_all(models / "kokoro-82m-coreml");
        for (const auto& name : bundleNames()) stagebundles::writeBundle(repoDirectory() / name, stale);
        testsupport::writeFileBytes(repoDirectory() / "vocab.json", R"({"vocab": {"a": 1}})");
        testsupport::writeFileBytes(repoDirectory() / "af_heart.bin", std::string(522240, '\0'));
    }

    // Runs the migration in a child process, killed with SIGKILL at step `killAt`.
    Outcome migrate(int killAt) const {
        int channel[2];
        if (::pipe(channel) != 0) throw std::runtime_error("no pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            Steps steps(killAt, channel[1]);
            const SteppingFileManager files(steps);
            const DudevaRerModelCacheMigrationCoordinator coordinator(files);
            try {
                coordinator.repairIfNeeded(tessaro::Repo::dudevaRer, models.path(), repoDirectory(),
                                           [&](const tessaro::DownloadProgress&) { steps.step(); });
            } catch (...) {
                ::_exit(2);
            }
            const int count = steps.count();
            [[maybe_unused]] const auto sent = ::write(channel[1], &count, sizeof count);
            ::_exit(0);
        }
        ::close(channel[1]);
        char answer[sizeof(int)] = {};
        const auto read = ::read(channel[0], answer, sizeof answer);
        ::close(channel[0]);
        Outcome run;
        if (read == 1 && answer[0] == 'k') {
            ::kill(child, SIGKILL);
            run.killed = true;
        } else if (read == sizeof(int)) {
            std::memcpy(&run.steps, answer, sizeof run.steps);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(run.killed, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_TRUE(run.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
        return run;
    }

    // One uninterrupted repair ends with every bundle new, whole and loading.
    void expectRepairedCache(const std::string& trial) const {
        SCOPED_TRACE(trial);
        ASSERT_NO_THROW(DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::english, models.path()));
        for (const auto& name : bundleNames()) {
            const auto bundle = repoDirectory() / name;
            EXPECT_EQ(stagebundles::summary(stagebundles::readBundle(bundle)), stagebundles::summary(current)) << name;
            EXPECT_FALSE(fs::exists(repoDirectory() / (name + suffix))) << name;
            EXPECT_NO_THROW(platform::ml::MLModel::load(bundle)) << name;
        }
    }

    testsupport::LoopbackHub hub;
    testsupport::ProcessEnvironment environment;
    const bool inMemory = useMemoryFileSystem(environment);
    testsupport::TemporaryFolder models;
    const stagebundles::BundleFiles current = stagebundles::stageBundle(true);
    const stagebundles::BundleFiles stale = stagebundles::stageBundle(false);
};

// Runs of one to four migrations, each killed at a seeded step (every step of
// a migration is taken at least once), then one repair that runs to its end.
TEST_F(DudevaRerModelCacheMigrationKillTest, EveryKilledMigrationEndsWithWholeBundlesAfterOneRepair) {
    writeStaleCache();
    const Outcome whole = migrate(0);
    ASSERT_FALSE(whole.killed);
    ASSERT_GT(whole.steps, 40);
    expectRepairedCache("uninterrupted");

    std::mt19937 random(20261214);
    std::vector<int> everyStep(static_cast<std::size_t>(whole.steps));
    std::iota(everyStep.begin(), everyStep.end(), 1);
    std::shuffle(everyStep.begin(), everyStep.end(), random);
    std::uniform_int_distribution<int> runs(1, 4);
    std::uniform_int_distribution<int> anyStep(1, whole.steps);
    int kills = 0;
    for (int trial = 0; kills < 150 || !everyStep.empty(); ++trial) {
        writeStaleCache();
        std::string killedAt;
        for (int run = runs(random); run > 0; --run) {
            const bool sweeping = !everyStep.empty();
            const int killAt = sweeping ? everyStep.back() : anyStep(random);
            if (sweeping) everyStep.pop_back();
            if (!migrate(killAt).killed) {
                // The run ended before the step, finishing the migration; the
                // sweep takes that step again from another state.
                if (sweeping) everyStep.insert(everyStep.begin(), killAt);
                break;
            }
            ++kills;
            killedAt += " " + std::to_string(killAt);
        }
        expectRepairedCache("trial " + std::to_string(trial) + ", killed at steps" + killedAt);
        if (HasFailure()) return;
    }
}

}  // namespace
