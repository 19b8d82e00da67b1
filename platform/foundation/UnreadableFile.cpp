/*
 * Moves an unreadable file to a name stamped with the current UTC time, adding -2, -3 and so on
 * until no entry holds that name. The rename reports success also when the file is already gone.
 */
#include "platform/foundation/UnreadableFile.hpp"

#include <ctime>
#include <string>
#include <system_error>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

std::string timestampSuffix() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

fs::path setAsidePath(const fs::path& file) {
    const std::string base = file.string() + ".unreadable-" + timestampSuffix();
    fs::path candidate = base;
    std::error_code error;
    for (int n = 2; fs::exists(fs::symlink_status(candidate, error)); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace

bool UnreadableFile::setAside(const fs::path& file) {
    std::error_code error;
    fs::rename(file, setAsidePath(file), error);
    // A file that vanished meanwhile needs no setting aside.
    return !error || error == std::errc::no_such_file_or_directory;
}

}  // namespace platform::foundation
