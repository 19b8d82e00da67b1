/*
 * Tests RawDeflate on headerless deflate streams: round trips of empty, short and long text,
 * reading a stored block built by hand, and the error messages for truncated input, a bad block
 * type and trailing bytes.
 */
#include "platform/foundation/RawDeflate.hpp"

#include <gtest/gtest.h>

using platform::foundation::RawDeflate;
using platform::foundation::RawDeflateError;

namespace {

std::string longText() {
    std::string text;
    // 20000 similar lines give a long, repetitive stream whose first half is cut off in the error
    // test.
    for (int line = 0; line < 20000; ++line) text += "word" + std::to_string(line) + "\tprON\n";
    return text;
}

// Returns the thrown message, or "no error" if decompression succeeds, so each case compares one
// string.
std::string decompressError(std::string_view bytes) {
    try {
        RawDeflate::decompress(bytes);
    } catch (const RawDeflateError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(RawDeflate, RoundTripsWithoutHeaderOrTrailer) {
    for (const std::string& text : {std::string(), std::string("a"), longText()}) {
        const auto compressed = RawDeflate::compress(text);
        EXPECT_EQ(RawDeflate::decompress(compressed), text);
    }
    // A raw stream: the first byte is a block header, never the zlib header 0x78.
    EXPECT_NE(static_cast<unsigned char>(RawDeflate::compress("abc").front()), 0x78);
}

TEST(RawDeflate, ReadsAStoredBlockWrittenByHand) {
    // Final stored block, length 3, its one's complement, then the bytes.
    EXPECT_EQ(RawDeflate::decompress(std::string("\x01\x03\x00\xfc\xff" "abc", 8)), "abc");
}

TEST(RawDeflate, BadStreamsAreErrors) {
    const auto compressed = RawDeflate::compress(longText());
    EXPECT_EQ(decompressError(compressed.substr(0, compressed.size() / 2)), "unexpected end of compressed data");
    EXPECT_EQ(decompressError(""), "unexpected end of compressed data");
    EXPECT_EQ(decompressError("\xff\xff\xff\xff"), "invalid block type");
    EXPECT_EQ(decompressError(RawDeflate::compress("abc") + "junk"), "data after the end of the compressed stream");
}
