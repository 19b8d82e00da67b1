#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {
class MappedFile;
}

namespace tessaro {

struct ChatterboxTable;

// A whole safetensors file, mapped, with its header indexed. Every defect is
// ChatterboxError malformedAsset; a file that cannot be read and a header that
// is not JSON pass on their own errors.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::uint64_t> shape;
        std::uint64_t begin = 0;  // byte offsets in the data area, end exclusive
        std::uint64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& url);

    const Entry& entry(const std::string& name) const;
    // All elements of an "F32" or "F16" tensor in file order.
    std::vector<float> floatValues(const std::string& name) const;
    // All elements of an "I32" tensor in file order; the shape is not consulted.
    std::vector<std::int32_t> int32Values(const std::string& name) const;
    // A float tensor as rows × cols: cols is the last dimension, rows the product of the others.
    ChatterboxTable table(const std::string& name) const;

    std::size_t dataStart() const { return dataStart_; }

private:
    const char* bytes(const Entry& entry) const { return data_.data() + dataStart_ + entry.begin; }

    std::shared_ptr<const platform::foundation::MappedFile> file_;
    std::string_view data_;
    std::map<std::string, Entry> entries_;
    std::size_t dataStart_ = 0;
};

}  // namespace tessaro
