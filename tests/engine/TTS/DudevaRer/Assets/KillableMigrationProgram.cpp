// One Kokoro cache migration against a hub, for the kill test. It counts the
// migration's steps; at step <kill at> it writes "k" to <report fd> and waits
// for the test to kill it there. A migration that ends first writes its step
// count (an int) instead; <kill at> 0 lets it end.
//
//   kokoro_killable_migration <kill at> <models folder> <repo folder> <hub URL> <report fd>

#include "engine/ModelRegistry.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerModelCacheMigration.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class Steps {
public:
    Steps(int killAt, int report) : killAt_(killAt), report_(report) {}

    void step() {
        if (++count_ != killAt_) return;
        [[maybe_unused]] const auto sent = ::write(report_, "k", 1);
        for (;;) ::pause();
    }
    int count() const { return count_; }

private:
    std::atomic<int> count_ = 0;
    int killAt_;
    int report_;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <kill at> <models folder> <repo folder> <hub URL> <report fd>\n", argv[0]);
        return 64;
    }
    // A test that dies must not leave its child waiting for the kill.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int report = std::stoi(argv[5]);
    Steps steps(std::stoi(argv[1]), report);
    tessaro::ModelRegistry::setBaseURL(argv[4]);
    const SteppingFileManager files(steps);
    const tessaro::DudevaRerModelCacheMigrationCoordinator coordinator(files);
    try {
        coordinator.repairIfNeeded(tessaro::Repo::dudevaRer, argv[2], argv[3],
                                   [&](const tessaro::DownloadProgress&) { steps.step(); });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "migration failed: %s\n", error.what());
        return 2;
    }
    const int count = steps.count();
    [[maybe_unused]] const auto sent = ::write(report, &count, sizeof count);
    return 0;
}
