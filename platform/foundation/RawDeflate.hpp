#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::foundation {

// A stream that is corrupt or ends early; what() is zlib's description.
class RawDeflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raw DEFLATE streams (RFC 1951: no zlib header or trailer).
class RawDeflate {
public:
    // Throws RawDeflateError for a corrupt stream, one that ends before its
    // last block, or bytes after that block.
    static std::string decompress(std::string_view compressed);
    static std::string compress(std::string_view bytes);
};

}  // namespace platform::foundation
