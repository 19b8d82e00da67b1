/*
 * Declares the proxy endpoint types, which compare member by member through defaulted equality,
 * and the registry's static entry points for the proxy settings and the base address; both
 * declared members are static, so no instance is needed.
 */
#pragma once

#include <optional>
#include <string>

namespace tessaro {

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

struct ProxySettings {
    std::optional<ProxyEndpoint> https;
    std::optional<ProxyEndpoint> http;
    bool operator==(const ProxySettings&) const = default;
};

// The hub's addresses and proxy settings.
class ModelRegistry {
public:
    static std::optional<ProxySettings> configureProxySettings();
    static std::string baseURL();
};

}  // namespace tessaro
