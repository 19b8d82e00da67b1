/*
 * Turns a program's start-at-login setting into a desktop entry file in an XDG autostart folder.
 * effectiveFile picks the user's file if it exists, and otherwise the first system folder holding
 * that file name. isEnabled parses that file and reads its Hidden and X-GNOME-Autostart-enabled
 * keys. enable writes a full entry whose Exec line quotes and escapes the program path. disable
 * either removes the user file or, when a system entry of that name exists, writes a Hidden=true
 * entry that shadows it. Every write goes through write, which requires a config folder.
 */
#include "platform/system/AutostartEntry.hpp"

#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"

#include <map>
#include <sstream>
#include <system_error>
#include <vector>

namespace platform::system {
namespace {

namespace fs = std::filesystem;
using foundation::Environment;
using foundation::FileSystem;

using DesktopEntry = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view groupHeader = "[Desktop Entry]";

// Characters that force an Exec argument into double quotes.
constexpr std::string_view reservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside double quotes.
constexpr std::string_view quotedEscapes = "\"`$\\";

// 0 for a byte that cannot start a sequence.
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xc0 and 0xc1 could only start overlong two-byte forms, so they are refused here.
    if (lead >= 0xc2 && lead < 0xe0) return 2;
    if (lead >= 0xe0 && lead < 0xf0) return 3;
    // Leads from 0xf5 up would encode values beyond 0x10ffff.
    if (lead >= 0xf0 && lead < 0xf5) return 4;
    return 0;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8SequenceLength(lead);
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the lead's payload bits: for length 3, 0x7f >> 3 is 0x0f, four bits.
        std::uint32_t scalar = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            scalar = (scalar << 6) | (next & 0x3f);
        }
        // Two-byte overlongs are already refused by the lead range, so only the three- and
        // four-byte forms need this check.
        const bool overlong = (length == 3 && scalar < 0x800) || (length == 4 && scalar < 0x10000);
        // Surrogate halves are not scalar values.
        if (overlong || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

bool hasControlCharacter(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A newline would split the Exec line when the file is read back line by line.
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// The argument as the Exec key's own quoting rules want it.
std::string quotedArgument(std::string_view argument) {
    std::string quoted;
    const bool needsQuotes = argument.find_first_of(reservedCharacters) != std::string_view::npos;
    if (needsQuotes) quoted += '"';
    for (const char c : argument) {
        if (needsQuotes && quotedEscapes.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
        // A literal percent is doubled so that it is not read as a field code.
        if (c == '%') quoted += '%';
    }
    if (needsQuotes) quoted += '"';
    return quoted;
}

// The general escaping of a desktop entry's string values, applied on top of the quoting.
std::string escapedStringValue(std::string_view value) {
    std::string escaped;
    for (const char c : value) {
        // Example: /a$b is quoted to "/a\$b", and this doubling then gives "/a\\$b".
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // All-blank text gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The keys of the [Desktop Entry] group, which must come first; nullopt when the text is not an entry.
std::optional<DesktopEntry> parseDesktopEntry(const std::string& text) {
    DesktopEntry entry;
    std::istringstream lines(text);
    std::string line;
    bool inEntryGroup = false;
    bool seenGroup = false;
    while (std::getline(lines, line)) {
        const auto content = trimmed(line);
        // Blank lines and # comment lines are skipped anywhere.
        if (content.empty() || content.front() == '#') continue;
        if (content.front() == '[') {
            if (content.back() != ']') return std::nullopt;
            if (!seenGroup && content != groupHeader) return std::nullopt;
            // Only the first group is the entry group; lines in later groups are checked for form
            // but dropped.
            inEntryGroup = !seenGroup;
            seenGroup = true;
            continue;
        }
        const auto equals = content.find('=');
        // A key line before any group, without '=', or with an empty key makes the whole text
        // invalid.
        if (!seenGroup || equals == std::string_view::npos || equals == 0) return std::nullopt;
        // emplace keeps the first value when a key repeats.
        if (inEntryGroup) entry.emplace(trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1)));
    }
    if (!seenGroup) return std::nullopt;
    return entry;
}

std::vector<fs::path> systemAutostartFolders() {
    const auto variable = Environment::get("XDG_CONFIG_DIRS");
    // An unset or empty XDG_CONFIG_DIRS falls back to /etc/xdg.
    const std::string list = variable && !variable->empty() ? *variable : "/etc/xdg";
    std::vector<fs::path> folders;
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ':')) {
        if (!part.empty() && part.front() == '/') folders.push_back(fs::path(part) / "autostart");
    }
    return folders;
}

bool entryExists(const fs::path& file) {
    std::error_code error;
    // symlink_status counts a dangling link as present; a failed lookup reads as absent.
    return fs::exists(fs::symlink_status(file, error));
}

}  // namespace

AutostartEntry::AutostartEntry(std::string fileName, std::string applicationName)
    : fileName_(std::move(fileName)), applicationName_(std::move(applicationName)) {}

std::optional<fs::path> AutostartEntry::userFile() const {
    const auto config = foundation::Paths::configHome();
    if (!config) return std::nullopt;
    return *config / "autostart" / fileName_;
}

std::optional<fs::path> AutostartEntry::effectiveFile() const {
    // A user file, even a disabled one, hides every system entry of the same name.
    if (auto user = userFile(); user && entryExists(*user)) return user;
    // Folders are tried in XDG_CONFIG_DIRS order, and the first hit wins.
    for (const auto& folder : systemAutostartFolders()) {
        if (entryExists(folder / fileName_)) return folder / fileName_;
    }
    return std::nullopt;
}

bool AutostartEntry::isEnabled() const {
    const auto file = effectiveFile();
    if (!file) return false;
    std::optional<DesktopEntry> entry;
    try {
        entry = parseDesktopEntry(FileSystem::readFile(*file));
    } catch (const std::system_error&) {
        // An unreadable file reads as disabled, not as an error.
        return false;
    }
    if (!entry) return false;
    const auto value = [&](std::string_view key) {
        const auto it = entry->find(key);
        return it == entry->end() ? std::string_view() : std::string_view(it->second);
    };
    // Missing keys count as enabled; values compare case-sensitively, so Hidden=True does not hide
    // the entry.
    return value("Hidden") != "true" && value("X-GNOME-Autostart-enabled") != "false";
}

std::string AutostartEntry::execValue(const fs::path& executable) {
    const std::string& path = executable.native();
    // Checked on the raw path, before quoting adds backslashes and quotes.
    if (hasControlCharacter(path) || !isValidUtf8(path)) {
        throw AutostartEntryError("The path of this program holds characters that a startup entry cannot name.");
    }
    return escapedStringValue(quotedArgument(path));
}

void AutostartEntry::enable(const fs::path& executable) const {
    write(std::string(groupHeader) + "\nType=Application\nName=" + applicationName_ + "\nExec=" +
          execValue(executable) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

void AutostartEntry::disable() const {
    // Taken first so that a missing config folder throws even when there is nothing to remove.
    const auto file = requireUserFile();
    for (const auto& folder : systemAutostartFolders()) {
        // Removing the user file would let the system entry start the program again, so a
        // Hidden=true entry overrides it.
        if (entryExists(folder / fileName_)) {
            write(std::string(groupHeader) + "\nType=Application\nName=" + applicationName_ + "\nHidden=true\n");
            return;
        }
    }
    std::error_code error;
    // For fs::remove, a file that is already gone is not an error.
    fs::remove(file, error);
    if (error) throw AutostartEntryError("The startup entry could not be removed: " + error.message() + ".");
}

fs::path AutostartEntry::requireUserFile() const {
    auto file = userFile();
    if (!file) throw AutostartEntryError("There is no config folder for the startup entry.");
    return *file;
}

void AutostartEntry::write(const std::string& contents) const {
    const auto file = requireUserFile();
    try {
        FileSystem::createPrivateDirectories(file.parent_path());
        FileSystem::writeFileAtomically(file, contents);
    } catch (const std::system_error& error) {
        throw AutostartEntryError(std::string("The startup entry could not be written: ") + error.what() + ".");
    }
}

}  // namespace platform::system
