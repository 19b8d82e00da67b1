/*
 * Resolves the cache root and its Models subfolder, creating each on every call.
 */
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"

#include <cerrno>
#include <system_error>

namespace tessaro::TtsCacheDirectory {

std::filesystem::path ensure() {
    const auto cacheHome = platform::foundation::Paths::cacheHome();
    // Without a cache home, this throws as if the folder were missing (ENOENT).
    if (!cacheHome) throw std::system_error(ENOENT, std::generic_category(), "no home folder for the synthesis cache");
    const auto folder = *cacheHome / "tessaro";
    platform::foundation::FileSystem::createPrivateDirectories(folder);
    return folder;
}

std::filesystem::path models() {
    // Goes through ensure(), so the root is checked and created before its Models subfolder.
    const auto folder = ensure() / "Models";
    platform::foundation::FileSystem::createPrivateDirectories(folder);
    return folder;
}

}  // namespace tessaro::TtsCacheDirectory
