/*
 * Builds each UrlError's message from describe. The detail form adds the detail in parentheses
 * after it.
 */
#include "platform/net/UrlError.hpp"

namespace platform::net {

UrlError::UrlError(Code code) : DomainError(domainName, code, describe(code)) {}

// Example: UrlError(badURL, "redirect target") reads "bad URL (redirect target)".
UrlError::UrlError(Code code, const std::string& detail)
    : DomainError(domainName, code, describe(code) + " (" + detail + ")") {}

std::string UrlError::describe(Code code) {
    switch (code) {
        case cancelled: return "cancelled";
        case badURL: return "bad URL";
        case timedOut: return "The request timed out.";
        case unsupportedURL: return "unsupported URL";
        case cannotFindHost: return "A server with the specified hostname could not be found.";
        case cannotConnectToHost: return "Could not connect to the server.";
        case networkConnectionLost: return "The network connection was lost.";
        case dnsLookupFailed: return "The DNS lookup failed.";
        case httpTooManyRedirects: return "too many HTTP redirects";
        case resourceUnavailable: return "The requested resource is unavailable.";
        case notConnectedToInternet: return "The Internet connection appears to be offline.";
        case secureConnectionFailed: return "A TLS error caused the secure connection to fail.";
        // unknown, and any value outside the enumeration, fall through to the generic text after
        // the switch.
        case unknown: break;
    }
    return "An unknown error occurred.";
}

}  // namespace platform::net
