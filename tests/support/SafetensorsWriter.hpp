#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Writes safetensors files for tests, with knobs for every kind of damage a
// reader must survive. Tensors are laid out in the order they were added.
class SafetensorsWriter {
public:
    struct Tensor {
        std::string name;
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::string bytes;
        std::optional<std::string> shapeJson;    // replaces the shape array verbatim
        std::optional<std::string> offsetsJson;  // replaces "data_offsets" verbatim
    };

    Tensor& add(std::string name, std::string dtype, std::vector<std::int64_t> shape, std::string bytes);
    Tensor& addF32(std::string name, std::vector<std::int64_t> shape, std::span<const float> values);
    Tensor& addF16(std::string name, std::vector<std::int64_t> shape, std::span<const float> values);
    Tensor& addI32(std::string name, std::vector<std::int64_t> shape, std::span<const std::int32_t> values);

    // A member written as it stands, e.g. "__metadata__" or a malformed entry.
    void addMember(std::string name, std::string jsonValue) { members_.emplace_back(std::move(name), std::move(jsonValue)); }
    void setHeaderText(std::string text) { headerText_ = std::move(text); }
    void setHeaderLength(std::uint64_t length) { headerLength_ = length; }
    void setTrailingBytes(std::string bytes) { trailing_ = std::move(bytes); }

    std::string header() const;
    std::string bytes() const;
    std::filesystem::path write(const std::filesystem::path& file) const;

private:
    std::vector<Tensor> tensors_;
    std::vector<std::pair<std::string, std::string>> members_;
    std::optional<std::string> headerText_;
    std::optional<std::uint64_t> headerLength_;
    std::string trailing_;
};

}  // namespace testsupport
