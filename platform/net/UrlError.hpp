/*
 * Declares URL-loading errors as DomainErrors with a fixed domain, an integer code and a message
 * taken from describe.
 */
#pragma once

#include "platform/net/DomainError.hpp"

namespace platform::net {

// A failure of URL loading, with the conventional URL error codes.
class UrlError : public DomainError {
public:
    // All codes are negative: unknown is -1, cancelled is -999, and the others start at -1000.
    enum Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        secureConnectionFailed = -1200,
    };

    // Every UrlError carries this domain, which lets a handler tell these codes apart from other
    // DomainError codes.
    static constexpr const char* domainName = "URLErrorDomain";

    explicit UrlError(Code code);
    UrlError(Code code, const std::string& detail);

    static std::string describe(Code code);
};

}  // namespace platform::net
