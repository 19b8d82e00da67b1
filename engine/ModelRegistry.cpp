#include "engine/ModelRegistry.hpp"

#include "platform/foundation/Environment.hpp"
#include "platform/net/Url.hpp"

namespace tessaro {
namespace {

std::optional<ProxyEndpoint> proxyFrom(const char* variable) {
    const auto value = platform::foundation::Environment::get(variable);
    if (!value) return std::nullopt;
    const auto url = platform::net::Url::parse(*value);
    if (!url || url->host().empty() || !url->port()) return std::nullopt;
    return ProxyEndpoint{url->host(), *url->port()};
}

}  // namespace

std::optional<ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings settings{proxyFrom("https_proxy"), proxyFrom("http_proxy")};
    if (!settings.https && !settings.http) return std::nullopt;
    return settings;
}

std::string ModelRegistry::baseURL() {
    return platform::foundation::Environment::get("REGISTRY_URL").value_or("https://huggingface.co");
}

}  // namespace tessaro
