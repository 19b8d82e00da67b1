#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

    // A digest fed piece by piece; copies continue independently.
    class Hasher {
    public:
        enum class Algorithm { sha256, sha1 };

        explicit Hasher(Algorithm algorithm);
        Hasher(const Hasher& other);
        Hasher& operator=(const Hasher& other);
        ~Hasher();

        void update(std::string_view data);
        // Feeds the file's bytes, or only its first `limit` bytes, in 1 MiB
        // reads. Throws std::system_error when the file cannot be read, or
        // ends before `limit`.
        void updateFromFile(const std::filesystem::path& file, std::optional<std::uint64_t> limit = std::nullopt);
        // Lower-case hexadecimal; the hasher is spent afterwards.
        std::string finish();

    private:
        struct Context;
        std::unique_ptr<Context> context_;
    };
};

}  // namespace platform::crypto
