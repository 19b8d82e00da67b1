#pragma once

#include <filesystem>

namespace quenly {

// Names the one folder that holds every file the application keeps for the user.
class ApplicationSupportStorage {
public:
    // $XDG_DATA_HOME/Quenly, by default ~/.local/share/Quenly. Creates nothing.
    static std::filesystem::path directoryURL();
};

}  // namespace quenly
