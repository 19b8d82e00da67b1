#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tessaro {

// Reads "unicode_indexer.json": one model id per Unicode scalar, in scalar order.
class Supertonic3UnicodeIndexer {
public:
    // Throws std::runtime_error with the parser's text unless the JSON is an
    // array of integers that fit 64 signed bits.
    static std::vector<std::int64_t> decode(std::string_view json);
    // decode of the file's bytes; a file that cannot be read throws its error's text.
    static std::vector<std::int64_t> read(const std::filesystem::path& file);
};

}  // namespace tessaro
