/*
 * Tests ResourceBundle lookup over a list of candidate folders. The fixture builds a temporary
 * tree in which "first" lacks the bundle folder, "second" and "third" both have it, and only
 * "second" holds a lexicon file. `find` takes the first candidate with the bundle, and `resource`
 * returns a file path only when that file exists.
 */
#include "engine/Shared/ResourceBundle.hpp"

#include "engine/Shared/StoredDefaults.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

class ResourceBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "first");
        fs::create_directories(root / "second" / "Tessaro_Tessaro.bundle");
        fs::create_directories(root / "third" / "Tessaro_Tessaro.bundle");
        std::ofstream(root / "second" / "Tessaro_Tessaro.bundle" / "luxtts_en_us_lexicon.tsv.zz") << "x";
    }
    testsupport::TemporaryFolder folder;
    // Binds to the folder's path; `folder` is declared first, so it is built before this reference
    // is taken.
    const fs::path& root = folder.path();
};

TEST_F(ResourceBundleTest, FirstCandidateHoldingTheBundleWins) {
    // "missing" does not exist and "first" has no bundle, so "second" wins over "third".
    const auto bundle = ResourceBundle::find({root / "missing", root / "first", root / "second", root / "third"});
    EXPECT_EQ(bundle.path(), root / "second" / "Tessaro_Tessaro.bundle");
    namespace lux = StoredDefaults::LuxTtsG2p;
    EXPECT_EQ(bundle.resource(lux::lexiconName, lux::lexiconExtension),
              bundle.path() / "luxtts_en_us_lexicon.tsv.zz");
    // The auxiliary table file was never written, so the lookup comes back empty.
    EXPECT_FALSE(bundle.resource(lux::auxiliaryTableName, lux::auxiliaryTableExtension));
}

TEST_F(ResourceBundleTest, MissingBundleIsAnErrorTheCallerSees) {
    try {
        // Neither candidate has the bundle, so `find` throws a ResourceBundleError with this
        // message.
        ResourceBundle::find({root / "missing", root / "first"});
        FAIL() << "expected an error";
    } catch (const ResourceBundleError& error) {
        EXPECT_STREQ(error.what(), "unable to find bundle named Tessaro_Tessaro");
    }
    // The test executable carries no bundle, so the process-wide lookup fails too, without aborting.
    EXPECT_THROW(ResourceBundle::module(), ResourceBundleError);
}

}  // namespace
}  // namespace tessaro
