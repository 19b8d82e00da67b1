#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::foundation {

// File operations with the project's rules: private folders (0700) and files
// (0600), and writes that never leave a half-written file behind.
// Failures throw std::system_error naming the path.
class FileSystem {
public:
    // Creates the folder and any missing parents with mode 0700; existing folders are left alone.
    static void createPrivateDirectories(const std::filesystem::path& folder);
    // Writes to a temporary file in the same folder, syncs it, renames it over
    // `file` and syncs the folder. First removes the temporaries of earlier
    // saves of `file` that a killed process left behind.
    static void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);
    // The same without waiting for the disk: after a crash `file` holds its
    // old contents, the new ones or nothing, never a mix. For files whose loss
    // costs only work done again.
    static void writeFileAtomicallyWithoutSync(const std::filesystem::path& file, std::string_view bytes);
    static std::string readFile(const std::filesystem::path& file);
    // Renames `from` to `to` within one file system, never replacing what is
    // at `to` (that fails with EEXIST).
    static void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
    // Copies a file or a folder with everything in it; fails with EEXIST when
    // something is already at `to`.
    static void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);
};

}  // namespace platform::foundation
