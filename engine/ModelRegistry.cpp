/*
 * Builds hub download and API addresses from a base origin, a repository path and file paths, and
 * reads proxy endpoints from the environment. The base origin, the repository-path overrides and
 * the revision overrides sit in one process-wide Settings object; every read and write of it goes
 * through withSettings under its mutex. The address builders first map the repository through the
 * longest matching override. They then compose the text with AddressText, which escapes each path
 * segment and refuses "." and ".." segments by throwing ModelRegistryError. Proxy values that fail
 * to parse are logged with their user information masked.
 */
#include "engine/ModelRegistry.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/Shared/AppLogger.hpp"
#include "platform/foundation/Environment.hpp"

namespace tessaro {
namespace {

using platform::foundation::Environment;
using platform::net::Url;
using Table = std::map<std::string, std::string>;

// Used by baseURL only when neither setBaseURL nor either environment variable supplies an origin.
constexpr std::string_view defaultHubOrigin = "https://huggingface.co";

// Process-wide mutable state; only touch it through withSettings so the mutex is held.
struct Settings {
    std::mutex mutex;
    std::optional<std::string> customBaseURL;
    Table repoOverrides;
    Table revisionOverrides;
};

// A function-local static is initialised once on first call, and the language makes that
// initialisation thread-safe.
Settings& settings() {
    static Settings shared;
    return shared;
}

// Runs `use` with the process-wide settings locked.
template <typename Use>
auto withSettings(Use use) {
    auto& shared = settings();
    std::lock_guard lock(shared.mutex);
    // The getters' lambdas return by value, so callers receive a copy made while the lock is held
    // and never see a half-written setter result.
    return use(shared);
}

const AppLogger& logger() {
    static const AppLogger shared("ModelRegistry");
    return shared;
}

// A well-formed "%XX" is kept so that callers who already encoded a path
// are not encoded twice.
std::string escapeSegment(std::string_view segment) { return platform::net::percentEncode(segment, true); }

// "." and ".." also when spelled with "%2E", as URL parsers read them so.
bool isDotSegment(std::string_view escaped) {
    std::string decoded;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        // Example: "%2e%2E" decodes to "..", so it is refused; "a%2E" decodes to "a.", so it is
        // kept.
        if (escaped.compare(i, 3, "%2E") == 0 || escaped.compare(i, 3, "%2e") == 0) {
            decoded.push_back('.');
            i += 2;
        } else {
            decoded.push_back(escaped[i]);
        }
    }
    return decoded == "." || decoded == "..";
}

// Builds an address from literal parts and escaped path parts, keeping the
// unescaped text for the error of a refused segment.
class AddressText {
public:
    // Literal text is copied unescaped into both strings, so the base URL and the fixed path words
    // are never percent-encoded.
    AddressText& literal(std::string_view text) {
        escaped_ += text;
        raw_ += text;
        return *this;
    }

    // One segment: a "/" inside it is data, not structure.
    AddressText& segment(std::string_view text) {
        const auto escaped = escapeSegment(text);
        // Sticky: once any segment is a dot segment, the whole address is refused, whatever is
        // appended after it.
        refused_ = refused_ || isDotSegment(escaped);
        escaped_ += escaped;
        raw_ += text;
        return *this;
    }

    // Example: "a//b/" gives segments "a", "", "b" and "" joined by "/" literals, so empty
    // segments survive. An empty text adds one empty segment, which appends nothing.
    AddressText& path(std::string_view text) {
        std::size_t start = 0;
        while (true) {
            const auto end = text.find('/', start);
            segment(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) return *this;
            literal("/");
            start = end + 1;
        }
    }

    std::string text() const {
        // The error carries the whole unescaped address built so far, not only the offending
        // segment.
        if (refused_) throw ModelRegistryError(raw_);
        return escaped_;
    }

    Url url() const {
        const auto composed = text();
        auto parsed = Url::parse(composed);
        // A parse failure reports the escaped text, unlike a refusal, which reports the raw text.
        if (!parsed) throw ModelRegistryError(composed);
        return *std::move(parsed);
    }

private:
    std::string escaped_;
    std::string raw_;
    bool refused_ = false;
};

// Longest key first; a key matches the whole path or a leading run of whole
// segments.
std::optional<std::pair<std::string, std::string>> matchingOverride(const Table& table, std::string_view path) {
    // The entries are pointers into the table, so sorting does not copy the strings; the table
    // itself stays in key order.
    std::vector<const Table::value_type*> entries;
    for (const auto& entry : table) entries.push_back(&entry);
    // Stable sorting keeps keys of equal length in the map's ascending order, so ties resolve to
    // the lexicographically smaller key.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : entries) {
        const std::string_view key = entry->first;
        const bool whole = path == key;
        // Example: with keys "a" and "a/b", the path "a/b/c" matches "a/b" because the character
        // after it is "/". The path "a/bc" fails "a/b" and falls back to "a".
        const bool leading = path.size() > key.size() && path.substr(0, key.size()) == key && path[key.size()] == '/';
        // Returns copies of the key and the value, so the table may be a temporary that dies after
        // the call.
        if (whole || leading) return *entry;
    }
    return std::nullopt;
}

// Proxy values may carry a password; only ever log them masked. A password
// with an unescaped "/", "?" or "#" ends a URL's authority early, so for the
// log everything up to the last "@" counts as user information.
std::string maskedUserInfo(std::string_view value) {
    const auto schemeEnd = value.find("://");
    const auto authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const auto at = value.rfind('@');
    // Without an "@" inside the authority there is no user information, and the value is returned
    // as is.
    if (at == std::string_view::npos || at < authorityStart) return std::string(value);
    return std::string(value.substr(0, authorityStart)) + "***" + std::string(value.substr(at));
}

std::optional<ProxyEndpoint> parseProxyURL(std::string_view value, std::string_view type) {
    const auto parsed = Url::parse(value);
    // Both a host and a parsed port are required; a value lacking either counts as invalid.
    if (!parsed || parsed->host().empty() || !parsed->port()) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + maskedUserInfo(value));
        return std::nullopt;
    }
    // Only the host and port are logged, so credentials in a valid value never reach the log.
    logger().info("Configured " + std::string(type) + " proxy: " + parsed->host() + ":" +
                  std::to_string(*parsed->port()));
    return ProxyEndpoint{parsed->host(), *parsed->port()};
}

std::optional<ProxyEndpoint> proxyFromEnvironment(std::string_view variable, std::string_view type) {
    const auto value = Environment::get(variable);
    // An unset variable means no proxy and logs nothing; a set but invalid one logs a warning
    // inside parseProxyURL.
    if (!value) return std::nullopt;
    return parseProxyURL(*value, type);
}

}  // namespace

// what() gets a fixed prefix, while text_ keeps the bare address for callers that need it.
ModelRegistryError::ModelRegistryError(std::string text)
    : std::runtime_error("Invalid URL construction: " + text), text_(std::move(text)) {}

// Precedence runs from the value given to setBaseURL, through REGISTRY_URL, then
// MODEL_REGISTRY_URL, to the default origin. The environment is read again on every call.
std::string ModelRegistry::baseURL() {
    // The lock is released before the environment is read, because withSettings returns as soon as
    // the copy is made.
    if (auto custom = withSettings([](Settings& shared) { return shared.customBaseURL; })) return *custom;
    if (auto value = Environment::get("REGISTRY_URL")) return *value;
    if (auto value = Environment::get("MODEL_REGISTRY_URL")) return *value;
    return std::string(defaultHubOrigin);
}

void ModelRegistry::setBaseURL(std::string url) {
    withSettings([&](Settings& shared) { shared.customBaseURL = std::move(url); });
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    return withSettings([](Settings& shared) { return shared.repoOverrides; });
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    withSettings([&](Settings& shared) { shared.repoOverrides = std::move(overrides); });
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
    return withSettings([](Settings& shared) { return shared.revisionOverrides; });
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
    withSettings([&](Settings& shared) { shared.revisionOverrides = std::move(overrides); });
}

std::string ModelRegistry::mapRepoPath(std::string_view repo) {
    // The table returned here is a copy, so a concurrent setRepoOverrides cannot change it during
    // matching.
    const auto match = matchingOverride(repoOverrides(), repo);
    if (!match) return std::string(repo);
    // Example: the override "org/a" to "mirror/a" maps "org/a/sub" to "mirror/a/sub", keeping the
    // unmatched tail.
    return match->second + std::string(repo.substr(match->first.size()));
}

std::string ModelRegistry::mapRevision(std::string_view repo, std::string_view defaultRevision) {
    const auto match = matchingOverride(revisionOverrides(), repo);
    // Uses the same longest-prefix matching as repository paths, but the override value replaces
    // the revision outright.
    return match ? match->second : std::string(defaultRevision);
}

platform::net::Url ModelRegistry::resolveModel(std::string_view repo, std::string_view path,
                                               std::string_view revision) {
    // Produces base "/" repo "/resolve/" revision "/" path. The revision is one segment, so a "/"
    // inside it is escaped rather than splitting it. Throws ModelRegistryError on a dot segment or
    // an unparsable result.
    return AddressText()
        .literal(baseURL())
        .literal("/")
        .path(mapRepoPath(repo))
        .literal("/resolve/")
        .segment(revision)
        .literal("/")
        .path(path)
        .url();
}

platform::net::Url ModelRegistry::apiModels(std::string_view repo, std::string_view suffix) {
    return AddressText()
        .literal(baseURL())
        .literal("/api/models/")
        .path(mapRepoPath(repo))
        .literal("/")
        .path(suffix)
        .url();
}

platform::net::Url ModelRegistry::apiDatasets(std::string_view dataset, std::string_view suffix) {
    // The dataset name is not passed through mapRepoPath, so repository overrides never affect
    // dataset addresses.
    return AddressText()
        .literal(baseURL())
        .literal("/api/datasets/")
        .path(dataset)
        .literal("/")
        .path(suffix)
        .url();
}

platform::net::Url ModelRegistry::resolveDataset(std::string_view dataset, std::string_view path,
                                                 std::string_view revision) {
    return AddressText()
        .literal(baseURL())
        .literal("/datasets/")
        .path(dataset)
        .literal("/resolve/")
        .segment(revision)
        .literal("/")
        .path(path)
        .url();
}

std::string ModelRegistry::resolveDatasetBase(std::string_view dataset, std::string_view revision) {
    // Returns the composed text without parsing it, so only a dot segment makes this throw.
    return AddressText()
        .literal(baseURL())
        .literal("/datasets/")
        .path(dataset)
        .literal("/resolve/")
        .segment(revision)
        .text();
}

std::optional<ProxySettings> ModelRegistry::configureProxySettings() {
    // The lower-case variables are read, and each is parsed on its own, so one invalid value does
    // not discard the other.
    ProxySettings proxies{proxyFromEnvironment("https_proxy", "HTTPS"), proxyFromEnvironment("http_proxy", "HTTP")};
    // nullopt means neither variable yielded a usable endpoint.
    if (!proxies.https && !proxies.http) return std::nullopt;
    return proxies;
}

void ModelRegistry::resetForTesting() {
    // All three values are cleared under one lock, so baseURL falls back to the environment
    // afterwards.
    withSettings([](Settings& shared) {
        shared.customBaseURL.reset();
        shared.repoOverrides.clear();
        shared.revisionOverrides.clear();
    });
}

}  // namespace tessaro
