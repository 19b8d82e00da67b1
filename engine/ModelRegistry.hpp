#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/net/Url.hpp"

namespace tessaro {

// A composed hub address that is no URL, or that would leave its place in the
// hub's path ("." or ".." segments).
class ModelRegistryError : public std::runtime_error {
public:
    enum class Case { invalidURL };

    explicit ModelRegistryError(std::string text);

    Case errorCase() const { return Case::invalidURL; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

struct ProxyEndpoint {
    std::string host;
    int port;
    bool operator==(const ProxyEndpoint&) const = default;
};

struct ProxySettings {
    std::optional<ProxyEndpoint> https;
    std::optional<ProxyEndpoint> http;
    bool operator==(const ProxySettings&) const = default;
};

// Where the model hub is and how its addresses are spelled. Process-wide; set
// the base address and override tables before downloads start.
class ModelRegistry {
public:
    // The custom base address (once set, kept), else "REGISTRY_URL", else
    // "MODEL_REGISTRY_URL", else the public hub; worked out on every read.
    static std::string baseURL();
    static void setBaseURL(std::string url);

    // Keys are hub repository paths or leading whole segments of one.
    static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    static std::map<std::string, std::string> revisionOverrides();
    static void setRevisionOverrides(std::map<std::string, std::string> overrides);

    // The builders escape each path segment themselves, leaving well-formed
    // "%XX" escapes of callers that encoded already, and refuse "." and ".."
    // segments. A suffix is a path, not a place for a query.
    static platform::net::Url resolveModel(std::string_view repo, std::string_view path, std::string_view revision);
    static platform::net::Url apiModels(std::string_view repo, std::string_view suffix);
    static platform::net::Url apiDatasets(std::string_view dataset, std::string_view suffix);
    static platform::net::Url resolveDataset(std::string_view dataset, std::string_view path,
                                             std::string_view revision);
    static std::string resolveDatasetBase(std::string_view dataset, std::string_view revision);

    static std::string mapRepoPath(std::string_view repo);
    static std::string mapRevision(std::string_view repo, std::string_view defaultRevision);

    // From "https_proxy" and "http_proxy"; absent when neither is usable.
    static std::optional<ProxySettings> configureProxySettings();

    // Test-only: forgets the custom base address and empties both tables, so
    // that each test starts from the process's initial state.
    static void resetForTesting();
};

}  // namespace tessaro
