/*
 * Tests VazS1FormsPackage::prepare, which either uses a package where it lies or, when it holds
 * symbolic links, copies it into a private temporary directory with the links resolved. The
 * fixture builds a minimal package holding Manifest.json and Data/model.bin. It points TMPDIR at
 * its own tmp folder and clears XDG_RUNTIME_DIR so copies land where leftovers() can count them.
 * failure() returns the refusal's text, so each case can also check that nothing stays behind.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsPackage.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using tessaro::VazS1FormsPackage;

namespace {

namespace fs = std::filesystem;

class VazS1FormsPackageTest : public ::testing::Test {
protected:
    VazS1FormsPackageTest() {
        fs::create_directories(tmp());
        fs::create_directories(package() / "Data");
        std::ofstream(package() / "Manifest.json") << "{}";
        std::ofstream(package() / "Data" / "model.bin") << "weights";
    }

    fs::path tmp() const { return folder_.path() / "tmp"; }
    fs::path package() const { return folder_.path() / "scorer.mlpackage"; }
    std::size_t leftovers() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp()), fs::directory_iterator()));
    }
    std::string failure() {
        try {
            VazS1FormsPackage::prepare(package());
        } catch (const tessaro::VazS1FormsError& error) {
            return error.what();
        }
        return {};
    }

    testsupport::TemporaryFolder folder_;
    // Declared after folder_, so tmp() reads a folder that already exists when these members are
    // initialized.
    platform::foundation::ScopedEnvironment tmpdir_{"TMPDIR", tmp().string()};
    platform::foundation::ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", std::nullopt};
};

}  // namespace

TEST_F(VazS1FormsPackageTest, APackageWithoutLinksIsUsedWhereItLies) {
    const auto prepared = VazS1FormsPackage::prepare(package());
    // With no links the canonical path of the original is returned, and no temporary directory is
    // made.
    EXPECT_EQ(prepared.url, fs::canonical(package()));
    EXPECT_FALSE(prepared.temporaryDirectory);
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(VazS1FormsPackageTest, LinksAreResolvedIntoAPrivateCopy) {
    std::ofstream(folder_.path() / "outside.bin") << "outside";
    // One absolute link points outside the package and one relative link points inside it; both
    // must end up as plain copies.
    fs::create_symlink(folder_.path() / "outside.bin", package() / "Data" / "outside.bin");
    fs::create_symlink("model.bin", package() / "Data" / "inside.bin");
    const auto prepared = VazS1FormsPackage::prepare(package());
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / "scorer.mlpackage");
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), tmp());
    // The copy directory grants permissions to its owner only.
    EXPECT_EQ(fs::status(*prepared.temporaryDirectory).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const char* name : {"outside.bin", "inside.bin", "model.bin"}) {
        const auto copied = prepared.url / "Data" / name;
        // symlink_status checks the entry itself rather than its target, so a link left in place
        // would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copied))) << name;
    }
    std::ifstream in(prepared.url / "Data" / "outside.bin");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "outside");
}

TEST_F(VazS1FormsPackageTest, CyclesSpecialFilesAndBlowUpsAreRefusedLeavingNothing) {
    {
        // A directory link back to the package makes a cycle. Each block removes what it added, so
        // the next refusal has its own cause, but link.bin stays in the package for the later
        // blocks.
        fs::create_directory_symlink(package(), package() / "Data" / "loop");
        EXPECT_EQ(failure(), "Invalid VAZ-S1-FORMS model: Package contains a symbolic-link cycle");
        fs::remove(package() / "Data" / "loop");
    }
    {
        ASSERT_EQ(::mkfifo((package() / "Data" / "pipe").c_str(), 0600), 0);
        fs::create_symlink("model.bin", package() / "Data" / "link.bin");
        EXPECT_EQ(failure(), "Invalid VAZ-S1-FORMS model: Package contains a special file: Data/pipe");
        fs::remove(package() / "Data" / "pipe");
    }
    {
        // Three levels of fifty links each: 125,000 items once resolved.
        for (int level = 0; level < 3; ++level) fs::create_directories(folder_.path() / ("level" + std::to_string(level)));
        std::ofstream(folder_.path() / "level2" / "leaf") << "x";
        // Fifty links in Data each reach level0, level0 links fifty times to level1, and level1
        // fifty times to level2: 50^3 = 125,000 paths to leaf.
        for (int level = 0; level < 2; ++level) {
            for (int link = 0; link < 50; ++link) {
                fs::create_directory_symlink(folder_.path() / ("level" + std::to_string(level + 1)),
                                             folder_.path() / ("level" + std::to_string(level)) / std::to_string(link));
            }
        }
        for (int link = 0; link < 50; ++link) {
            fs::create_directory_symlink(folder_.path() / "level0", package() / "Data" / ("many" + std::to_string(link)));
        }
        EXPECT_EQ(failure(), "Invalid VAZ-S1-FORMS model: Package is too large once symbolic links are resolved");
        for (int link = 0; link < 50; ++link) fs::remove(package() / "Data" / ("many" + std::to_string(link)));
    }
    {
        // Two links to one sparse file just over 2 GiB: 4 GiB and more once copied.
        const auto big = folder_.path() / "big.bin";
        std::ofstream(big).close();
        // (2 << 30) + 1 = 2,147,483,649 bytes, so two copies come to just over 4 GiB.
        fs::resize_file(big, (std::uintmax_t{2} << 30) + 1);
        fs::create_symlink(big, package() / "Data" / "one.bin");
        fs::create_symlink(big, package() / "Data" / "two.bin");
        EXPECT_EQ(failure(), "Invalid VAZ-S1-FORMS model: Package is too large once symbolic links are resolved");
    }
    // Every refusal above must leave the tmp folder empty.
    EXPECT_EQ(leftovers(), 0u);
}
