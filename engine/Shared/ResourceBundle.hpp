#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tessaro {

// A correctly packaged application always carries the bundle; its absence is
// reported to the caller rather than ending the process.
class ResourceBundleError : public std::runtime_error {
public:
    ResourceBundleError() : std::runtime_error("unable to find bundle named Tessaro_Tessaro") {}
};

// The engine's resource folder "Tessaro_Tessaro.bundle" (files some
// synthesisers read).
class ResourceBundle {
public:
    static constexpr std::string_view bundleName = "Tessaro_Tessaro.bundle";

    // Found once per process: next to the application's resources
    // ("<exe dir>/../share/quenly"), then beside the executable. Throws
    // ResourceBundleError when neither holds it; a later call looks again.
    static const ResourceBundle& module();

    // The first candidate folder that holds the bundle.
    static ResourceBundle find(const std::vector<std::filesystem::path>& candidates);

    const std::filesystem::path& path() const { return path_; }

    // The resource "<name>.<extension>" when the bundle holds it.
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) const;

private:
    explicit ResourceBundle(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace tessaro
