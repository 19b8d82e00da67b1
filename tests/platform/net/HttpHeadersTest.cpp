/*
 * Checks the rules HttpHeaders enforces. Names match without regard to case, and set replaces an
 * existing field instead of adding a second one. set throws std::invalid_argument for values with
 * CR, LF, NUL, other control characters or DEL, and for names that are empty or contain a space,
 * leaving nothing stored. Horizontal tabs are allowed anywhere in a value and come back unchanged.
 */
#include "platform/net/HttpHeaders.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using platform::net::HttpHeaders;

TEST(HttpHeadersTest, NamesAreCaseInsensitiveAndSetReplaces) {
    HttpHeaders headers;
    headers.set("Content-Type", "a");
    headers.set("content-type", "b");
    EXPECT_EQ(headers.value("CONTENT-TYPE"), "b");
    // Only one field remains after two sets under differently cased names.
    EXPECT_EQ(headers.fields().size(), 1u);
    headers.remove("Content-TYPE");
    EXPECT_FALSE(headers.contains("content-type"));
}

TEST(HttpHeadersTest, RefusesControlCharactersAndBadNames) {
    const std::string values[] = {"Bearer a\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3), "a\x0b", "a\x1f",
                                  "a\x7f"};
    for (const auto& value : values) {
        HttpHeaders headers;
        EXPECT_THROW(headers.set("Authorization", value), std::invalid_argument) << value;
        EXPECT_FALSE(headers.contains("Authorization"));
    }
    HttpHeaders headers;
    EXPECT_THROW(headers.set("Bad Name", "x"), std::invalid_argument);
    EXPECT_THROW(headers.set("", "x"), std::invalid_argument);
    // A trailing space is not a control character, so this value is accepted.
    EXPECT_NO_THROW(headers.set("Authorization", "Bearer "));
}

TEST(HttpHeadersTest, HorizontalTabsAreLegalInValues) {
    for (const std::string value : {"Bearer a\tb", "a\t\tb", "\tleading", "trailing\t"}) {
        HttpHeaders headers;
        EXPECT_NO_THROW(headers.set("Authorization", value)) << value;
        EXPECT_EQ(headers.value("Authorization"), value);
    }
}
