#pragma once

#include "platform/net/HttpHeaders.hpp"
#include "platform/net/Url.hpp"

namespace platform::net {

// A GET request. `timeout` is an idle time-out: the transfer fails with
// UrlError::timedOut only after that many seconds without progress (or
// without a connection), never because the whole transfer takes long.
struct HttpRequest {
    Url url;
    HttpHeaders headers;
    double timeout = 60.0;
};

}  // namespace platform::net
