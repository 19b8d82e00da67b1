#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// An absolute URL as the network layer accepts it. `parse` refuses text that
// is not a URL (no scheme, spaces, bad port...); the original text is kept.
class Url {
public:
    static std::optional<Url> parse(std::string_view text);

    const std::string& string() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    const std::string& path() const { return path_; }      // as written, still percent-encoded
    const std::string& query() const { return query_; }    // without "?"
    bool hasUserInfo() const { return hasUserInfo_; }

    // The text with any user name and password replaced by "***", for logs.
    std::string redacted() const;
    // localhost, 127.0.0.0/8 or ::1.
    bool isLoopback() const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::string query_;
    bool hasUserInfo_ = false;
};

// Percent-encodes everything except RFC 3986 unreserved characters. With
// `keepEscapes`, a well-formed "%XX" already in the text is left as it is.
std::string percentEncode(std::string_view text, bool keepEscapes = false);
// Every well-formed "%XX" as its byte; anything else as it stands.
std::string percentDecode(std::string_view text);

}  // namespace platform::net
