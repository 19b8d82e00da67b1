#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A small forwarding proxy on 127.0.0.1 for plain http addresses: it relays
// absolute-form GET requests to loopback servers and records their targets.
class LoopbackProxy {
public:
    LoopbackProxy();
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    int port() const { return port_; }
    std::vector<std::string> forwardedTargets() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
    int port_ = 0;
};

}  // namespace testsupport
