#pragma once

#include <filesystem>

namespace platform::foundation {

// A store's file that could not be read or decoded is moved aside, never
// overwritten, so that whatever the user had in it can still be recovered.
class UnreadableFile {
public:
    // Renames `file` to "<file>.unreadable-<UTC yyyyMMdd-HHmmss>[-n]", a name no entry has yet.
    // True when the file was moved or no longer exists.
    static bool setAside(const std::filesystem::path& file);
};

}  // namespace platform::foundation
