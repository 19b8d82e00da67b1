#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::system {

// A change of the entry that failed; what() is a sentence for the user.
class AutostartEntryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The desktop's "open at login" switch for one application: an XDG autostart
// entry in $XDG_CONFIG_HOME/autostart, which overrides a same-named entry in
// the $XDG_CONFIG_DIRS autostart folders.
class AutostartEntry {
public:
    AutostartEntry(std::string fileName, std::string applicationName);

    // nullopt when there is no config folder.
    std::optional<std::filesystem::path> userFile() const;
    // The entry that takes effect is enabled; an entry that cannot be parsed is not.
    bool isEnabled() const;
    // Writes the user entry atomically, replacing whatever was there. Throws AutostartEntryError.
    void enable(const std::filesystem::path& executable) const;
    // Removes the user entry, or hides a system-wide one with Hidden=true. Throws AutostartEntryError.
    void disable() const;

    // The Exec= value that runs `executable`, quoted and escaped as desktop entries require.
    // Throws AutostartEntryError for a path with a control character or invalid UTF-8.
    static std::string execValue(const std::filesystem::path& executable);

private:
    std::optional<std::filesystem::path> effectiveFile() const;
    std::filesystem::path requireUserFile() const;
    void write(const std::string& contents) const;

    std::string fileName_;
    std::string applicationName_;
};

}  // namespace platform::system
