#pragma once

#include "platform/net/HttpHeaders.hpp"
#include "platform/net/Url.hpp"

#include <cstdint>

namespace platform::net {

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    Url url;                                // after any redirects
    std::int64_t expectedContentLength = -1;  // -1 when the server gave none
};

}  // namespace platform::net
