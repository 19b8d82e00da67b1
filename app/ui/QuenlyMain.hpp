#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

namespace quenly {

class AppDelegate;

// The application's entry: checks for a display and for another running copy, builds the
// delegate over the real services and runs Qt's event loop until the delegate quits.
class QuenlyMain {
public:
    // What a program that runs the application for a test may change; the application itself
    // uses the defaults.
    struct Options {
        // Key devices whose presses count as the application's own; absent: the X server's
        // XTEST keyboards (a test then gives none, so that its XTest keys count as the user's).
        std::optional<std::set<int>> syntheticKeyDevices;
        // Runs once the launch is done.
        std::function<void(AppDelegate&)> launched;
        // Free bytes for a speech model's folder; absent: its file system's.
        std::function<std::int64_t(const std::filesystem::path&)> availableDiskSpace;
    };

    static int main(int argc, char** argv, Options options = {});
};

}  // namespace quenly
