#pragma once

#include "platform/net/HttpRequest.hpp"
#include "platform/net/HttpResponse.hpp"
#include "platform/net/SessionConfiguration.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// Process-wide members through which every request to the model hub is made.
class HFClient {
public:
    // The shared session: the registry's proxy settings, read once.
    static const platform::net::SessionConfiguration& session();

    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // "HF_TOKEN", else "HUGGING_FACE_HUB_TOKEN", else "HUGGINGFACEHUB_API_TOKEN";
    // read afresh each time; a variable set to "" counts as set.
    static std::optional<std::string> huggingFaceToken();

    // A GET with the bearer token when there is one. The token goes only to the
    // configured hub's own origin, and over plain http only to a loopback
    // address. Throws std::invalid_argument for a token holding control characters.
    static platform::net::HttpRequest authorizedRequest(const platform::net::Url& url, double timeout);
    static bool mayReceiveToken(const platform::net::Url& url);

    // The target of the "Link" header's link marked "next", if any.
    static std::optional<platform::net::Url> nextPageURL(const platform::net::HttpResponse& response);

    static bool looksLikeHTML(std::string_view body);
    // Throws DownloadError::htmlErrorResponse for a markup listing body.
    static void validateJSONResponse(std::string_view body, const std::string& path);

    // Seconds from `now` the server asks the client to wait ("Retry-After").
    static std::optional<double> retryAfter(const platform::net::HttpResponse& response,
                                            std::chrono::system_clock::time_point now =
                                                std::chrono::system_clock::now());
};

}  // namespace tessaro
