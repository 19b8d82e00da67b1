#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::crypto {

// SHA-256 and SHA-1 digests as lower-case hexadecimal text. Files are read in
// one streaming pass, never held in memory; a file that cannot be read throws
// std::system_error.
class Digest {
public:
    static std::string sha256(std::string_view data);
    static std::string sha1(std::string_view data);
    static std::string sha256OfFile(const std::filesystem::path& file);
    static std::string sha1OfFile(const std::filesystem::path& file);
};

}  // namespace platform::crypto
