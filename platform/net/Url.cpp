/*
 * Parses URLs with libcurl's URL API and keeps the parts it extracts; percentEncode and
 * percentDecode work on the text byte by byte. parse hands the whole text to libcurl once, then
 * reads each part back into the Url's fields, and any part libcurl does not report gets a default.
 * redacted and isLoopback later work only on those stored strings.
 */
#include "platform/net/Url.hpp"

#include <curl/curl.h>

#include <memory>

namespace platform::net {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Any failure, including a part the URL simply lacks, gives nullopt. The string libcurl returns is
// copied and then freed here.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only called after isHexDigit has accepted c, so anything that is not a digit or a-f is taken to
// be A-F.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // An embedded NUL would cut short the C string handed to libcurl, so such text is refused
    // instead of being parsed as its prefix.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string owned(text);
    // CURLU_NON_SUPPORT_SCHEME lets any scheme through; rejecting schemes is left to the caller.
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    url.text_ = owned;
    url.scheme_ = part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
    if (auto port = part(handle.get(), CURLUPART_PORT)) url.port_ = std::stoi(*port);
    // A URL with no path reads back as "/".
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query_ = part(handle.get(), CURLUPART_QUERY).value_or("");
    // A user name or a password alone is enough for redacted to mask the user part.
    url.hasUserInfo_ = part(handle.get(), CURLUPART_USER).has_value() ||
                       part(handle.get(), CURLUPART_PASSWORD).has_value();
    return url;
}

std::string Url::redacted() const {
    if (!hasUserInfo_) return text_;
    const auto schemeEnd = text_.find("://");
    const auto authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const auto at = text_.find('@', authorityStart);
    if (at == std::string::npos) return text_;
    return text_.substr(0, authorityStart) + "***" + text_.substr(at);
}

bool Url::isLoopback() const {
    if (host_ == "localhost" || host_ == "[::1]" || host_ == "::1") return true;
    if (host_.rfind("127.", 0) != 0) return false;
    return host_.find_first_not_of("0123456789.") == std::string::npos;
}

std::string percentEncode(std::string_view text, bool keepEscapes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool existingEscape = keepEscapes && c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
                                    isHexDigit(text[i + 2]);
        // Example: "a b" becomes "a%20b". "%2F" stays as it is with keepEscapes and becomes
        // "%252F" without it.
        if (isUnreserved(c) || existingEscape) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Writes the high nibble, then the low one, in upper-case hex.
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' not followed by two hex digits, such as a trailing "%4", is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace platform::net
