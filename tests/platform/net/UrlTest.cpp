#include "platform/net/Url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using platform::net::Url;

TEST(UrlTest, ParsesTheParts) {
    const auto url = Url::parse("https://user:secret@example.org:8443/a/b%20c?x=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "example.org");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b%20c");
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_TRUE(url->hasUserInfo());
    EXPECT_EQ(url->redacted(), "https://***@example.org:8443/a/b%20c?x=1#frag");
    EXPECT_EQ(url->string(), "https://user:secret@example.org:8443/a/b%20c?x=1#frag");
}

TEST(UrlTest, RejectsTextThatIsNotAUrl) {
    for (const char* text : {"", "no scheme here", "example.org/path", "http://exa mple.org/", "http://host:99999/",
                             "http://host:port/"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(UrlTest, LoopbackHosts) {
    EXPECT_TRUE(Url::parse("http://127.0.0.1:8080/")->isLoopback());
    EXPECT_TRUE(Url::parse("http://localhost/")->isLoopback());
    EXPECT_TRUE(Url::parse("http://[::1]:80/")->isLoopback());
    EXPECT_FALSE(Url::parse("http://128.0.0.1/")->isLoopback());
    EXPECT_FALSE(Url::parse("http://127.example.org/")->isLoopback());
}

TEST(UrlTest, PercentEncodeKeepsOnlyUnreserved) {
    EXPECT_EQ(platform::net::percentEncode("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(platform::net::percentEncode("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
    EXPECT_EQ(platform::net::percentEncode("é"), "%C3%A9");
}

TEST(UrlTest, PercentEncodeCanKeepExistingEscapes) {
    EXPECT_EQ(platform::net::percentEncode("a%20b%2", true), "a%20b%252");
    EXPECT_EQ(platform::net::percentEncode("a%20b", false), "a%2520b");
    EXPECT_EQ(platform::net::percentEncode("%zz%4", true), "%25zz%254");
}

TEST(UrlTest, PercentEncodeKeepsAnEscapeWhereverItStands) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"%20ab", "%20ab"},   {"a%20b", "a%20b"}, {"ab%20", "ab%20"}, {"%2F", "%2F"},
        {"ab%", "ab%25"},     {"ab%4", "ab%254"}, {"%", "%25"},      {"%4", "%254"},
        {"ab%4g", "ab%254g"}, {"%e9%", "%e9%25"},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(platform::net::percentEncode(text, true), encoded) << text;
    }
}
