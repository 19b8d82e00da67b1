/*
 * Exercises HFClient's static helpers with hand-built responses and environment variables set for
 * one scope. The helpers cover reading the next-page URL from a Link header, choosing the bearer
 * token and the origins that may receive it, and sniffing markup in bodies meant to be JSON. They
 * also cover reading Retry-After and the process-wide offline switch.
 */
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

using platform::foundation::ScopedEnvironment;
using platform::net::HttpResponse;
using platform::net::Url;
using tessaro::DownloadError;
using tessaro::HFClient;

namespace {

HttpResponse withHeader(const std::string& name, const std::string& value) {
    HttpResponse response;
    response.status = 200;
    response.headers.append(name, value);
    return response;
}

// Turns the parsed Url back into text so it compares directly with the expected strings.
std::optional<std::string> nextPage(const std::string& link) {
    const auto url = HFClient::nextPageURL(withHeader("Link", link));
    return url ? std::optional(url->string()) : std::nullopt;
}

}  // namespace

TEST(HFClientTest, NextPageFromLinkHeader) {
    // rel is matched without regard to case and as one of several space-separated values, but
    // never as a prefix. A link missing its closing '>' yields nothing. An unparseable target in
    // the first next link also yields nothing, with no fallback to a later one.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(<https://hub.test/p2>; rel="next")", "https://hub.test/p2"},
        {R"(<https://hub.test/p0>; rel="prev", <https://hub.test/p2>; rel="next")", "https://hub.test/p2"},
        {"<https://hub.test/p2>; REL=NEXT", "https://hub.test/p2"},
        {R"(<https://hub.test/p2>; rel="last next")", "https://hub.test/p2"},
        {R"(<https://hub.test/p2>; rel="nextpage")", std::nullopt},
        {R"(<https://hub.test/p2; rel="next")", std::nullopt},
        {R"(<not a url>; rel="next", <https://hub.test/p3>; rel="next")", std::nullopt},
        {R"(<https://hub.test/p1>; rel="prev")", std::nullopt},
        {R"(<https://hub.test/p1>; rel="prev",)", std::nullopt},
    };
    for (const auto& [link, expected] : cases) EXPECT_EQ(nextPage(link), expected) << link;
    // A response with no Link header at all yields no URL.
    EXPECT_FALSE(HFClient::nextPageURL(HttpResponse{}));
}

TEST(HFClientTest, TokenComesFromTheFirstVariableThatIsSet) {
    ScopedEnvironment base("REGISTRY_URL", "https://hub.test");
    const auto url = *Url::parse("https://hub.test/org/repo/resolve/main/a.bin");
    {
        ScopedEnvironment first("HF_TOKEN", std::nullopt);
        ScopedEnvironment second("HUGGING_FACE_HUB_TOKEN", "second");
        ScopedEnvironment third("HUGGINGFACEHUB_API_TOKEN", "third");
        // The header lookup ignores case in the name, and an unset first variable passes the
        // search on to the next one.
        EXPECT_EQ(HFClient::authorizedRequest(url, 5).headers.value("authorization"), "Bearer second");
    }
    {
        ScopedEnvironment first("HF_TOKEN", "");
        ScopedEnvironment second("HUGGING_FACE_HUB_TOKEN", "second");
        // A variable set to the empty string still counts as set: it ends the search and yields
        // Bearer followed by a bare space.
        EXPECT_EQ(HFClient::authorizedRequest(url, 5).headers.value("Authorization"), "Bearer ");
    }
    {
        ScopedEnvironment first("HF_TOKEN", std::nullopt);
        ScopedEnvironment second("HUGGING_FACE_HUB_TOKEN", std::nullopt);
        ScopedEnvironment third("HUGGINGFACEHUB_API_TOKEN", std::nullopt);
        const auto request = HFClient::authorizedRequest(url, 5);
        EXPECT_FALSE(request.headers.contains("Authorization"));
        // With no token sent, the timeout argument is still carried onto the request.
        EXPECT_EQ(request.timeout, 5);
    }
}

TEST(HFClientTest, TokenGoesOnlyToTheHubsOwnOriginAndNeverOverPlainHttpElsewhere) {
    ScopedEnvironment token("HF_TOKEN", "secret");
    // Hosts compare without case, and port 443 equals an omitted https port. A subdomain, another
    // port or a drop to plain http gets no token. A plain-http base sends it only in the
    // loopback-address case, and then only on the same port.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"https://hub.test", "https://hub.test/a", true},
        {"https://hub.test", "https://HUB.test:443/a", true},
        {"https://hub.test", "https://cdn.hub.test/a", false},
        {"https://hub.test", "https://hub.test:8443/a", false},
        {"https://hub.test", "http://hub.test/a", false},
        {"http://hub.test", "http://hub.test/a", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/a", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:9090/a", false},
    };
    for (const auto& [base, url, sent] : cases) {
        ScopedEnvironment registry("REGISTRY_URL", base);
        EXPECT_EQ(HFClient::authorizedRequest(*Url::parse(url), 5).headers.contains("Authorization"), sent)
            << base << " " << url;
    }
}

TEST(HFClientTest, TokenWithLineBreakIsRefused) {
    ScopedEnvironment base("REGISTRY_URL", "https://hub.test");
    ScopedEnvironment token("HF_TOKEN", "abc\r\nX-Injected: 1");
    // A token holding CR LF must make authorizedRequest throw invalid_argument rather than yield a
    // header value spanning lines.
    EXPECT_THROW(HFClient::authorizedRequest(*Url::parse("https://hub.test/a"), 5), std::invalid_argument);
}

TEST(HFClientTest, MarkupDetection) {
    // Leading blank lines and spaces are skipped, and the doctype matches in any case; an XML
    // prolog counts as markup too.
    EXPECT_TRUE(HFClient::looksLikeHTML("\n\n  <!DOCTYPE HTML><html>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<html><body>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("{\"a\": 1}"));
    EXPECT_FALSE(HFClient::looksLikeHTML(""));
    EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>"));  // past the sniffed bytes
    // The trailing two non-ASCII bytes start at offset 512 (6 + 506). The leading tag must still
    // be found wherever the sniffed window ends.
    EXPECT_TRUE(HFClient::looksLikeHTML(std::string("<html>") + std::string(506, 'a') + "\xC3\xA9"));
}

TEST(HFClientTest, ListingBodyValidation) {
    // An empty body and bytes that are not markup, even invalid ones, pass; only markup is
    // rejected.
    EXPECT_NO_THROW(HFClient::validateJSONResponse("", "tree"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("[{\"type\":\"file\"}]", "tree"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("\xFF\xFE{}", "tree"));
    const std::string longMarkup = "  <?xml version=\"1.0\"?>" + std::string(200, 'x');
    try {
        HFClient::validateJSONResponse(longMarkup, "tree");
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::htmlErrorResponse);
        // The snippet starts after the two leading spaces and keeps 100 bytes, and path echoes the
        // label argument.
        EXPECT_EQ(error.snippet(), longMarkup.substr(2, 100));
        EXPECT_EQ(error.path(), "tree");
    }
    // Invalid UTF-8 that is still markup gives an empty snippet.
    try {
        HFClient::validateJSONResponse("<html>\xFF", "tree");
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.snippet(), "");
    }
}

TEST(HFClientTest, RetryAfterValues) {
    const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    // now is passed in so dates give fixed results: a date 30 seconds later gives 30.0, while an
    // earlier date, negative seconds and nan all clamp to 0.0. Fractions are kept. Surrounding
    // spaces, words, an empty value, the dashed date form and a zone other than GMT give no value.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"120", 120.0},
        {"-5", 0.0},
        {"1.5", 1.5},
        {"nan", 0.0},
        {" 120", std::nullopt},
        {"120 ", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30.0},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0.0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:50:07 PST", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(HFClient::retryAfter(withHeader("retry-after", value), now), expected) << "'" << value << "'";
    }
    // Without the header there is no value at all, unlike a header whose delay clamps to zero.
    EXPECT_EQ(HFClient::retryAfter(HttpResponse{}, now), std::nullopt);
}

TEST(HFClientTest, OfflineSwitch) {
    EXPECT_FALSE(HFClient::offlineMode());
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(HFClient::offlineMode());
    // The switch is process-wide, so it is turned off again for later tests; the first check
    // assumes none left it on.
    HFClient::setOfflineMode(false);
}
