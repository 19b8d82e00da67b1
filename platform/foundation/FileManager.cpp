/*
 * Wraps std::filesystem calls behind one shared, stateless FileManager.
 */
#include "platform/foundation/FileManager.hpp"

#include "platform/foundation/FileSystem.hpp"

#include <system_error>

namespace platform::foundation {

bool FileManager::fileExists(const std::filesystem::path& path) const {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as existing; any error reads
    // as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void FileManager::moveItem(const std::filesystem::path& from, const std::filesystem::path& to) const {
    FileSystem::moveItem(from, to);
}

void FileManager::removeItem(const std::filesystem::path& path) const {
    std::error_code error;
    // Removes directories recursively; a path that does not exist removes nothing and is not an
    // error.
    std::filesystem::remove_all(path, error);
    if (error) throw std::system_error(error, "cannot remove " + path.string());
}

const FileManager& FileManager::defaultManager() {
    static const FileManager shared;
    return shared;
}

}  // namespace platform::foundation
