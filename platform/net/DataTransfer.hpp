#pragma once

#include "platform/net/HttpRequest.hpp"
#include "platform/net/HttpResponse.hpp"
#include "platform/net/SessionConfiguration.hpp"

#include <optional>
#include <stop_token>
#include <string>

namespace platform::net {

// A GET whose whole body is kept in memory; for small resources only.
class DataTransfer {
public:
    struct Result {
        std::optional<HttpResponse> response;  // absent when the transfer ended without an HTTP response
        std::string body;
    };

    // Blocks until the transfer ends. Throws UrlError (cancelled when `stop`
    // is requested) or std::invalid_argument for a header that may not be sent.
    static Result run(const HttpRequest& request, const SessionConfiguration& configuration,
                      std::stop_token stop = {});
};

}  // namespace platform::net
