#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// A Nemotron model folder's "metadata.json", read key by key. A value of the
// wrong type reads as missing, so each caller applies its own fallback.
class NemotronMetadata {
public:
    // Read and parse errors are thrown as they come; a top level that is not
    // an object throws ASRError.processingFailed with `invalidFormatMessage`.
    NemotronMetadata(const std::filesystem::path& file, const std::string& invalidFormatMessage);
    ~NemotronMetadata();
    NemotronMetadata(const NemotronMetadata&) = delete;
    NemotronMetadata& operator=(const NemotronMetadata&) = delete;

    // A number of integral value within 64 bits ("1120.0" counts).
    std::optional<std::int64_t> integer(std::string_view key) const;
    // Only when every element is such an integer.
    std::optional<std::vector<std::int64_t>> integerArray(std::string_view key) const;
    // Only when every value is such an integer.
    std::optional<std::map<std::string, std::int64_t>> integerObject(std::string_view key) const;

    // Values the recognisers derive or feed to 32-bit model inputs: out of
    // range, ASRError.processingFailed naming the key.
    static std::int64_t product(std::int64_t value, std::int64_t factor, std::string_view key);
    static std::int64_t sum(std::int64_t value, std::int64_t addend, std::string_view key);
    static std::int64_t int32Value(std::int64_t value, std::string_view key);

private:
    struct Document;
    std::unique_ptr<Document> document_;
};

}  // namespace tessaro
