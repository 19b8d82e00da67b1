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

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessaro::DudevaRerResourceDownloader;
using tessaro::DudevaRerVariant;

const std::string suffix = ".pre-flexible-shape-migration";

std::vector<std::string> bundleNames() {
    const auto names = tessaro::ModelNames::DudevaRer::requiredCoreMLModels();
    return {names.begin(), names.end()};
}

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

    // Runs the migration in a fresh child process, killed with SIGKILL at step `killAt`.
    Outcome migrate(int killAt) const {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        const pid_t child = startMigration(killAt, channel[1]);
        ::close(channel[1]);
        if (child < 0) {
            ::close(channel[0]);
            throw std::runtime_error("cannot start " QUENLY_KILLABLE_MIGRATION_PROGRAM);
        }
        char answer[sizeof(int)] = {};
        const auto read = readAnswer(channel[0], answer);
        ::close(channel[0]);
        if (read != sizeof(int)) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        Outcome run;
        if (read < 0) {
            ADD_FAILURE() << "the migration to be killed at step " << killAt << " was stuck";
            return run;
        }
        if (read == 1 && answer[0] == 'k') {
            run.killed = true;
        } else if (read == sizeof(int)) {
            std::memcpy(&run.steps, answer, sizeof run.steps);
        }
        EXPECT_EQ(run.killed, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_TRUE(run.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
        return run;
    }

    // The child, or -1; it reports on `report`.
    pid_t startMigration(int killAt, int report) const {
        const std::vector<std::string> arguments = {QUENLY_KILLABLE_MIGRATION_PROGRAM, std::to_string(killAt),
                                                    models.path().string(), repoDirectory().string(),
                                                    hub.baseUrl(), std::to_string(report)};
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Duplicated onto itself, the report end loses close-on-exec in this child alone.
        posix_spawn_file_actions_adddup2(&actions, report, report);
        pid_t child = -1;
        const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? child : -1;
    }

    // What the child wrote, or -1 when it wrote nothing for far longer than
    // any migration takes: a stuck child fails the test rather than hang it.
    static ssize_t readAnswer(int channel, char (&answer)[sizeof(int)]) {
        pollfd readable{channel, POLLIN, 0};
        int ready = 0;
        do ready = ::poll(&readable, 1, 60000);
        while (ready < 0 && errno == EINTR);
        return ready > 0 ? ::read(channel, answer, sizeof answer) : -1;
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
