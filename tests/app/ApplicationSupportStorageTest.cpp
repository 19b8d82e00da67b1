/*
 * Checks that the data directory is Quenly under XDG_DATA_HOME when that is set, or under
 * HOME/.local/share otherwise.
 */
#include "app/ApplicationSupportStorage.hpp"
#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using platform::foundation::ScopedEnvironment;
namespace fs = std::filesystem;

TEST(ApplicationSupportStorageTest, QuenlyUnderTheDataFolderWithoutCreatingIt) {
    const fs::path root = fs::temp_directory_path() / "quenly-storage-test-home";
    ScopedEnvironment home("HOME", root.string());
    {
        ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(ApplicationSupportStorage::directoryURL(), root / ".local/share/Quenly");
    }
    ScopedEnvironment data("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(ApplicationSupportStorage::directoryURL(), root / "data/Quenly");
    // The test never creates root, so it exists only if asking for the path made folders.
    EXPECT_FALSE(fs::exists(root));
}
