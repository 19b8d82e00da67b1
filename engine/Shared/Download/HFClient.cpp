/*
 * Helpers for talking to the model hub. It builds one proxy-aware session, keeps a process-wide
 * offline flag, and attaches an environment token only to URLs on the hub's own origin over https
 * or loopback http. It follows "Link" paging, sniffs bodies for markup before they are treated as
 * JSON, and turns "Retry-After" into seconds. The unnamed helpers decode UTF-8, trim Unicode
 * whitespace and cut a prefix of whole characters for error messages.
 */
#include "engine/Shared/Download/HFClient.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "platform/foundation/Environment.hpp"

#include <atomic>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <mutex>
#include <vector>

namespace tessaro {
namespace {

using platform::net::Url;

// Atomic, so any thread may read or flip the flag without a lock.
std::atomic<bool> offline{false};

// Only this many leading bytes are sniffed. A multibyte sequence cut at the boundary counts as
// invalid here.
constexpr std::size_t sniffLength = 512;

// Decodes UTF-8; nullopt for an invalid sequence unless `lossy`, which puts
// U+FFFD in its place.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view bytes, bool lossy) {
    std::vector<char32_t> codePoints;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Sequence length comes from the lead byte's high bits: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx
        // 3, 11110xxx 4. A continuation byte or 0xF8 and above gives 0, which is invalid.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Each length has a smallest value, so overlong forms fail. For example, C0 80 decodes to
        // 0, which is below 0x80. Surrogates and values past U+10FFFF also fail.
        valid = valid && value >= smallest[length] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!valid) {
            if (!lossy) return std::nullopt;
            codePoints.push_back(0xFFFD);
            // A bad sequence advances one byte so decoding can resync. A trailing E2 82 yields two
            // U+FFFD: E2 lacks its third byte, and 82 is a bare continuation byte.
            ++i;
            continue;
        }
        codePoints.push_back(value);
        i += static_cast<std::size_t>(length);
    }
    return codePoints;
}

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trimmed(const std::vector<char32_t>& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isWhitespaceOrNewline(text[first])) ++first;
    while (last > first && isWhitespaceOrNewline(text[last - 1])) --last;
    // All-whitespace or empty input yields an empty string.
    return std::u32string(text.begin() + static_cast<std::ptrdiff_t>(first),
                          text.begin() + static_cast<std::ptrdiff_t>(last));
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Code points that belong to the character before them: combining marks,
// variation selectors, joiners and what a zero-width joiner joins.
bool extendsCharacter(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

// The first `count` user-perceived characters, as UTF-8.
std::string prefixCharacters(const std::u32string& text, std::size_t count) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A code point joins the current character if it is an extender, follows a zero-width
        // joiner, or is LF after CR. With count 1, "e", U+0301, "x" gives "e" plus the accent and
        // stops at "x".
        const bool continues = i > 0 && (extendsCharacter(text[i]) || text[i - 1] == 0x200D ||
                                         (text[i - 1] == '\r' && text[i] == '\n'));
        if (!continues && ++characters > count) break;
        appendUtf8(out, text[i]);
    }
    return out;
}

bool startsWith(const std::u32string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Folds only A–Z, so `prefix` must be given in lowercase ASCII.
        const char32_t c = text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i];
        if (c != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
}

std::string lowerAscii(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool relationIsNext(std::string_view parameters) {
    // The whole parameter text is lowered and searched for "rel=". Its value runs to the next ';',
    // loses quotes and is split on spaces. `; rel="prev next"` matches.
    const std::string lowered = lowerAscii(std::string(parameters));
    const auto rel = lowered.find("rel=");
    if (rel == std::string::npos) return false;
    std::string_view value(lowered);
    value = value.substr(rel + 4);
    value = value.substr(0, value.find(';'));
    value = trimBlanks(value);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty()) {
        const auto space = value.find(' ');
        if (value.substr(0, space) == "next") return true;
        if (space == std::string_view::npos) break;
        value.remove_prefix(space + 1);
    }
    return false;
}

std::optional<double> secondsValue(const std::string& value) {
    // A leading space is refused here because strtod would skip it. The end check below refuses
    // trailing text.
    if (value.empty() || std::isspace(static_cast<unsigned char>(value.front()))) return std::nullopt;
    // The C locale keeps '.' as the decimal point whatever locale the process has set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double seconds = strtod_l(value.c_str(), &end, cLocale);
    if (end != value.c_str() + value.size()) return std::nullopt;
    // NaN and negative values become 0, so "-3" gives 0, while "1.5" gives 1.5.
    if (std::isnan(seconds) || seconds < 0) return 0.0;
    return seconds;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English, GMT.
std::optional<std::time_t> httpDate(const std::string& value) {
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char weekday[4] = {};
    char month[4] = {};
    char zone[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // All eight fields must convert, and %n must land on the string's end, so any trailing text
    // fails the parse.
    if (std::sscanf(value.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", weekday, &day, month,
                    &year, &hour, &minute, &second, zone, &consumed) != 8 ||
        static_cast<std::size_t>(consumed) != value.size()) {
        return std::nullopt;
    }
    if (std::string(zone) != "GMT" && std::string(zone) != "UTC") return std::nullopt;
    bool knownWeekday = false;
    for (const char* name : weekdays) knownWeekday = knownWeekday || std::string(name) == weekday;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::string(months[i]) == month) monthIndex = i;
    }
    // The weekday only has to be one of the seven names and is not checked against the date. A
    // second of 60 allows a leap second.
    if (!knownWeekday || monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = monthIndex;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC, matching the GMT/UTC zone checked above.
    return timegm(&parts);
}

int effectivePort(const Url& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); }

}  // namespace

const platform::net::SessionConfiguration& HFClient::session() {
    // Built once on first use; static initialization makes that one-time build thread-safe. Proxy
    // settings changed later are not seen.
    static const platform::net::SessionConfiguration configuration = [] {
        platform::net::SessionConfiguration made;
        if (const auto proxies = ModelRegistry::configureProxySettings()) {
            if (proxies->https) made.httpsProxy = platform::net::ProxyEndpoint{proxies->https->host, proxies->https->port};
            if (proxies->http) made.httpProxy = platform::net::ProxyEndpoint{proxies->http->host, proxies->http->port};
        }
        return made;
    }();
    return configuration;
}

bool HFClient::offlineMode() { return offline.load(); }
void HFClient::setOfflineMode(bool value) { offline.store(value); }

std::optional<std::string> HFClient::huggingFaceToken() {
    // Names are tried in this order, and the first value the environment lookup returns wins.
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (auto value = platform::foundation::Environment::get(name)) return value;
    }
    return std::nullopt;
}

bool HFClient::mayReceiveToken(const Url& url) {
    const auto hub = Url::parse(ModelRegistry::baseURL());
    // The URL must match the hub base URL in scheme, case-insensitive host and effective port. If
    // the base URL fails to parse, no URL may receive the token.
    if (!hub || hub->scheme() != url.scheme() || lowerAscii(hub->host()) != lowerAscii(url.host()) ||
        effectivePort(*hub) != effectivePort(url)) {
        return false;
    }
    // Plain http is allowed only to a loopback host, so the bearer token never crosses the network
    // unencrypted.
    return url.scheme() == "https" || (url.scheme() == "http" && url.isLoopback());
}

platform::net::HttpRequest HFClient::authorizedRequest(const Url& url, double timeout) {
    platform::net::HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    if (const auto token = huggingFaceToken(); token && mayReceiveToken(url)) {
        request.headers.set("Authorization", "Bearer " + *token);
    }
    return request;
}

std::optional<Url> HFClient::nextPageURL(const platform::net::HttpResponse& response) {
    const auto header = response.headers.value("Link");
    if (!header) return std::nullopt;
    // Entries look like "<target>; params" separated by commas. The comma is searched only after
    // '>', so commas inside a target do not split it. The first entry whose rel includes "next" is
    // parsed and returned.
    std::string_view remaining(*header);
    for (;;) {
        const auto open = remaining.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = remaining.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view target = remaining.substr(open + 1, close - open - 1);
        const auto comma = remaining.find(',', close + 1);
        const std::string_view parameters =
            remaining.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1);
        if (relationIsNext(parameters)) return Url::parse(target);
        if (comma == std::string_view::npos) return std::nullopt;
        remaining = remaining.substr(comma + 1);
        if (remaining.empty()) return std::nullopt;
    }
}

bool HFClient::looksLikeHTML(std::string_view body) {
    // Lossy decoding never yields nullopt, so the dereference holds.
    const auto text = trimmed(*decodeUtf8(body.substr(0, sniffLength), true));
    return startsWith(text, "<!doctype html") || startsWith(text, "<html") || startsWith(text, "<?xml");
}

void HFClient::validateJSONResponse(std::string_view body, const std::string& path) {
    // The strict decode fails only on bad UTF-8 in the sniffed bytes. Such a body is then rejected
    // only if the lossy markup check matches, with no snippet.
    const auto decoded = decodeUtf8(body.substr(0, sniffLength), false);
    if (!decoded) {
        if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
        return;
    }
    const auto text = trimmed(*decoded);
    // Any body whose first non-whitespace character is '<' is refused. The message quotes its
    // first 100 characters.
    if (!text.empty() && text.front() == '<') throw DownloadError::htmlErrorResponse(path, prefixCharacters(text, 100));
}

std::optional<double> HFClient::retryAfter(const platform::net::HttpResponse& response,
                                           std::chrono::system_clock::time_point now) {
    const auto value = response.headers.value("Retry-After");
    if (!value) return std::nullopt;
    // The delay-seconds form is tried first, then the HTTP-date form. A date 30 s after `now`
    // gives 30.0, and a past date gives 0.
    if (const auto seconds = secondsValue(*value)) return seconds;
    const auto moment = httpDate(*value);
    if (!moment) return std::nullopt;
    const double wait =
        std::chrono::duration<double>(std::chrono::system_clock::from_time_t(*moment) - now).count();
    return wait > 0 ? wait : 0.0;
}

}  // namespace tessaro
