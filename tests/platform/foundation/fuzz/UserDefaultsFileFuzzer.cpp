#include "platform/foundation/UserDefaults.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/log/SystemLog.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A plain buffer: the folder is removed at exit, after objects with destructors may have gone.
char folderName[4096];

void removeFolder() {
    std::error_code ignored;
    fs::remove_all(folderName, ignored);
}

const fs::path& folder() {
    static const fs::path made = [] {
        const std::string pattern = (fs::temp_directory_path() / "settings-fuzz-XXXXXX").string();
        if (pattern.size() >= sizeof folderName) std::abort();
        pattern.copy(folderName, pattern.size());
        if (!::mkdtemp(folderName)) std::abort();
        std::atexit(removeFolder);
        platform::log::SystemLog::setCapture([](const platform::log::LogEntry&) {});
        return fs::path(folderName);
    }();
    return made;
}

}  // namespace

// Any bytes as the settings file: they are read, or set aside at the first change; the change
// then lands in a file that reads back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = folder() / "settings.json";
    fs::remove_all(folder());
    platform::foundation::FileSystem::createPrivateDirectories(folder());
    platform::foundation::FileSystem::writeFileAtomicallyWithoutSync(
        file, std::string(reinterpret_cast<const char*>(data), size));
    {
        platform::foundation::UserDefaults defaults(file);
        (void)defaults.string("k");
        (void)defaults.data("k");
        defaults.setString("k", "v");
    }
    if (platform::foundation::UserDefaults(file).string("k") != "v") std::abort();
    return 0;
}
