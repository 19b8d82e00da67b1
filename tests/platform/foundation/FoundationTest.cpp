/*
 * Exercises the environment, UUID, path and file-system helpers on the real system, using
 * ScopedEnvironment to set or unset a variable for one block so each test sees a known
 * environment. The file tests run in temporary folders and check atomic saves: private modes, a
 * single file left after each save, and removal of the temporaries a writer killed with SIGKILL
 * leaves behind. They also cover concurrent saves from several threads and failures that throw
 * std::system_error. Moves and copies must refuse to overwrite an existing target.
 */
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Uuid.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::foundation;

namespace {

// Only names, not full paths, so sets taken before and after can be compared directly.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Forks a process that saves `file` over and over and kills it with SIGKILL
// once a temporary file of a save stands beside it.
void killWriterMidSave(const fs::path& file) {
    // Taken before each fork, so names left by an earlier killed round are not mistaken for a save
    // in progress.
    const std::set<std::string> before = namesIn(file.parent_path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A 4 MiB payload makes each save take long enough for the parent to catch its temporary
        // file.
        const std::string bytes(4 << 20, 'x');
        // The child never leaves this loop and ends only by the SIGKILL below, so it never runs
        // the rest of the test program.
        for (;;) FileSystem::writeFileAtomically(file, bytes);
    }
    const auto saving = [&] {
        for (const auto& name : namesIn(file.parent_path())) {
            if (!before.contains(name) && name != file.filename().string()) return true;
        }
        return false;
    };
    // Polls about every millisecond for up to 10000 tries. If no temporary appears, the child is
    // killed anyway and the caller's check for strays reports it.
    for (int polls = 0; polls < 10000 && !saving(); ++polls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the child so no zombie remains and nothing more is written before the parent looks.
    waitpid(child, &status, 0);
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    // A failing stat leaves info zeroed, so a missing path reads as mode 0.
    stat(path.c_str(), &info);
    // Keeps only the permission bits, dropping the file-type bits.
    return info.st_mode & 0777;
}

}  // namespace

TEST(EnvironmentTest, ScopedOverridesNestAndRestore) {
    {
        ScopedEnvironment outer("QUENLY_TEST_VARIABLE", "outer");
        EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), "outer");
        {
            ScopedEnvironment inner("QUENLY_TEST_VARIABLE", std::nullopt);
            EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), std::nullopt);
        }
        EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), "outer");
    }
    EXPECT_EQ(Environment::get("QUENLY_TEST_VARIABLE"), std::nullopt);
}

TEST(UuidTest, TextIsUpperCaseCanonicalAndRoundTrips) {
    const auto id = Uuid::random();
    const auto text = id.string();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 is the first character of the third group, which holds the version digit.
    EXPECT_EQ(text[14], '4');  // version 4
    EXPECT_EQ(Uuid::parse(text), id);
    // Lower-case input parses and prints back in upper case.
    EXPECT_EQ(Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e")->string(),
              "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(UuidTest, MalformedTextIsRejected) {
    // Rejected texts: empty, one digit short, a wrong separator, a non-hex digit, and braces
    // around an otherwise valid text.
    for (const char* text : {"", "0F8FAD5B-D9CB-469F-A165-70867728950", "0F8FAD5BXD9CB-469F-A165-70867728950E",
                             "0F8FAD5B-D9CB-469F-A165-70867728950G", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}) {
        EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
    }
}

TEST(PathsTest, XdgFoldersFollowTheEnvironment) {
    ScopedEnvironment home("HOME", "/home/someone");
    {
        ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(Paths::dataHome(), fs::path("/home/someone/.local/share"));
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(Paths::dataHome(), fs::path("/home/someone/.local/share"));
    }
    ScopedEnvironment data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(Paths::dataHome(), fs::path("/data"));
}

TEST(PathsTest, CacheHomeFollowsTheEnvironment) {
    ScopedEnvironment home("HOME", "/home/someone");
    {
        ScopedEnvironment cache("XDG_CACHE_HOME", std::nullopt);
        EXPECT_EQ(Paths::cacheHome(), fs::path("/home/someone/.cache"));
    }
    {
        ScopedEnvironment cache("XDG_CACHE_HOME", "relative/ignored");
        EXPECT_EQ(Paths::cacheHome(), fs::path("/home/someone/.cache"));
    }
    ScopedEnvironment cache("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(Paths::cacheHome(), fs::path("/var/cache/someone"));
}

TEST(PathsTest, TemporaryFolderPrefersRuntimeThenTmpdir) {
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnvironment tmpdir("TMPDIR", std::nullopt);
    EXPECT_EQ(Paths::userTemporaryDirectory(), fs::path("/tmp"));
    {
        ScopedEnvironment t("TMPDIR", "/var/tmp");
        EXPECT_EQ(Paths::userTemporaryDirectory(), fs::path("/var/tmp"));
        ScopedEnvironment r("XDG_RUNTIME_DIR", "/run/user/0");
        EXPECT_EQ(Paths::userTemporaryDirectory(), fs::path("/run/user/0"));
    }
}

TEST(FileSystemTest, AtomicWriteCreatesPrivateFileAndReplacesContents) {
    const testsupport::TemporaryFolder temporary;
    const auto& root = temporary.path();
    const auto folder = root / "a" / "b";
    FileSystem::createPrivateDirectories(folder);
    // Every missing level is created with mode 0700, not just the last one.
    EXPECT_EQ(modeOf(root / "a"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);

    const auto file = folder / "data.json";
    FileSystem::writeFileAtomically(file, "first");
    FileSystem::writeFileAtomically(file, "second");
    EXPECT_EQ(FileSystem::readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    // Exactly one entry remains after two saves, so no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);

    // The unsynced writer places its file the same way.
    const auto sidecar = folder / "model.bin.partial.etag";
    FileSystem::writeFileAtomicallyWithoutSync(sidecar, "\"a\"");
    FileSystem::writeFileAtomicallyWithoutSync(sidecar, "\"b\"");
    EXPECT_EQ(FileSystem::readFile(sidecar), "\"b\"");
    EXPECT_EQ(modeOf(sidecar), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
}

TEST(FileSystemTest, ReadsWholeFilesOfAnySizeAndThoseThatReportNoSize) {
    const testsupport::TemporaryFolder temporary;
    // Sizes 0, 1, 16 KiB and 100001 bytes cover empty, tiny, power-of-two and odd lengths.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16 * 1024}, std::size_t{100'001}}) {
        std::string bytes(size, '\0');
        // A pattern modulo 251 that includes zero bytes shows the read keeps every byte in place.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        EXPECT_EQ(FileSystem::readFile(temporary.write("data.bin", bytes)), bytes) << size;
    }
    // Files under /proc report a size of 0 and still have content.
    EXPECT_NE(FileSystem::readFile("/proc/self/status").find("Name:"), std::string::npos);
}

TEST(FileSystemTest, NextSaveRemovesTheTemporariesOfAKilledWriter) {
    for (const std::string name : {"history.json", "word-usage.json", "model.bin.partial.etag"}) {
        SCOPED_TRACE(name);
        const testsupport::TemporaryFolder temporary;
        const auto file = temporary / name;
        // Look-alikes that are not this writer's temporaries of this file stay.
        temporary.write(name + ".backup", "keep");
        temporary.write(name + ".tmp-abc", "keep");
        temporary.write("other.json.tmp-abcdef", "keep");
        fs::create_directory(temporary / (name + ".tmp-folder"));
        fs::create_symlink(temporary / (name + ".backup"), temporary / (name + ".tmp-linked"));
        const std::set<std::string> kept = namesIn(temporary.path());

        // Three rounds leave up to three interrupted temporaries for the next save to clear.
        for (int round = 0; round < 3; ++round) killWriterMidSave(file);
        std::set<std::string> strays = namesIn(temporary.path());
        for (const auto& name : kept) strays.erase(name);
        // What remains after removing the kept names and the file itself are the killed writer's
        // temporaries.
        strays.erase(name);
        // Without a stray the cleanup below would prove nothing, so the test stops here.
        ASSERT_FALSE(strays.empty()) << "no save was interrupted";

        FileSystem::writeFileAtomically(file, "saved");
        std::set<std::string> expected = kept;
        expected.insert(name);
        // The save removes every stray and nothing else: only the kept look-alikes and the file
        // remain.
        EXPECT_EQ(namesIn(temporary.path()), expected);
        EXPECT_EQ(FileSystem::readFile(file), "saved");
        EXPECT_EQ(FileSystem::readFile(temporary / (name + ".backup")), "keep");
    }
}

TEST(FileSystemTest, SavesOfOneFileFromSeveralThreadsAllSucceed) {
    const testsupport::TemporaryFolder temporary;
    const auto file = temporary / "history.json";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // 64 KiB of one letter per thread. The test checks only that no save throws and no
            // temporary is left.
            const std::string bytes(1 << 16, static_cast<char>('a' + w));
            for (int i = 0; i < 50; ++i) {
                try {
                    FileSystem::writeFileAtomically(file, bytes);
                } catch (const std::system_error&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(namesIn(temporary.path()), std::set<std::string>{"history.json"});
}

TEST(FileSystemTest, FailuresThrowAndLeaveNoTemporaryFile) {
    const testsupport::TemporaryFolder temporary;
    const auto& root = temporary.path();
    FileSystem::writeFileAtomically(root / "plain", "x");
    // A regular file in the middle of the path makes directory creation fail.
    EXPECT_THROW(FileSystem::createPrivateDirectories(root / "plain" / "sub"), std::system_error);
    // A folder standing where the file should go cannot be replaced by rename.
    fs::create_directory(root / "folder");
    EXPECT_THROW(FileSystem::writeFileAtomically(root / "folder", "x"), std::system_error);
    // Only plain and folder remain, so the failed save removed its temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator{}), 2);
    EXPECT_THROW(FileSystem::readFile(root / "missing"), std::system_error);
}

TEST(FileSystemTest, MovesNeverReplaceWhatIsThere) {
    const testsupport::TemporaryFolder folder;
    folder.write("bundle/model.mil", "old");
    FileSystem::moveItem(folder / "bundle", folder / "bundle.backup");
    EXPECT_FALSE(fs::exists(folder / "bundle"));
    EXPECT_EQ(FileSystem::readFile(folder / "bundle.backup/model.mil"), "old");

    folder.write("file", "new");
    folder.write("target", "kept");
    fs::create_directories(folder / "folder");
    // Each move targets an existing file, an existing folder, or starts from a missing source, and
    // must throw without touching either side.
    for (const auto& [source, target] : {std::pair{"file", "target"}, std::pair{"bundle.backup", "folder"},
                                         std::pair{"file", "bundle.backup"}, std::pair{"missing", "elsewhere"}}) {
        EXPECT_THROW(FileSystem::moveItem(folder / source, folder / target), std::system_error) << source;
    }
    EXPECT_EQ(FileSystem::readFile(folder / "target"), "kept");
    EXPECT_EQ(FileSystem::readFile(folder / "file"), "new");
}

TEST(FileSystemTest, CopiesFoldersWholeAndNeverOntoSomething) {
    const testsupport::TemporaryFolder folder;
    folder.write("bundle/model.mil", "program");
    folder.write("bundle/weights/weight.bin", "weights");
    FileSystem::copyItem(folder / "bundle", folder / "copy");
    EXPECT_EQ(FileSystem::readFile(folder / "copy/model.mil"), "program");
    EXPECT_EQ(FileSystem::readFile(folder / "copy/weights/weight.bin"), "weights");
    EXPECT_EQ(FileSystem::readFile(folder / "bundle/model.mil"), "program");

    folder.write("target/kept", "kept");
    folder.write("file", "file");
    // Copying onto an existing folder throws rather than merging into it, as the absent
    // target/model.mil confirms.
    EXPECT_THROW(FileSystem::copyItem(folder / "bundle", folder / "target"), std::system_error);
    EXPECT_THROW(FileSystem::copyItem(folder / "file", folder / "target"), std::system_error);
    EXPECT_THROW(FileSystem::copyItem(folder / "missing", folder / "elsewhere"), std::system_error);
    EXPECT_FALSE(fs::exists(folder / "target/model.mil"));
    // A failed copy from a missing source creates nothing at the destination.
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}
