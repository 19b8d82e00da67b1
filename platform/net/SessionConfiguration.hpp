#pragma once

#include <optional>
#include <string>

namespace platform::net {

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

// What every transfer of one session shares. Proxies come only from here: the
// environment's proxy variables are never read by the transfer itself.
struct SessionConfiguration {
    std::optional<ProxyEndpoint> httpsProxy;  // for https:// addresses
    std::optional<ProxyEndpoint> httpProxy;   // for http:// addresses
    bool operator==(const SessionConfiguration&) const = default;
};

}  // namespace platform::net
