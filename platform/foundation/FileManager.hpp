#pragma once

#include <filesystem>

namespace platform::foundation {

// The file operations a caller hands around as one object, so that tests can
// make any of them fail. Failures throw std::system_error naming the path.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Something (file, folder or link) stands at the path.
    virtual bool fileExists(const std::filesystem::path& path) const;
    // Never replaces what is at `to` (FileSystem::moveItem).
    virtual void moveItem(const std::filesystem::path& from, const std::filesystem::path& to) const;
    // Removes the file or the whole folder.
    virtual void removeItem(const std::filesystem::path& path) const;

    static const FileManager& defaultManager();
};

}  // namespace platform::foundation
