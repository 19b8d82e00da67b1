/*
 * Builds a safetensors file in memory. The add calls append tensors with their raw bytes. header()
 * builds the JSON from them, giving each tensor consecutive data offsets unless a test overrides
 * them. bytes() puts the header length before the header and the tensor data after it, in the same
 * order, then any trailing bytes. The header text, header length and per-tensor shape or offsets
 * can each be replaced, so tests can write damaged files.
 */
#include "tests/support/SafetensorsWriter.hpp"

#include "platform/dsp/HalfPrecision.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

// The bytes are copied in host order. The guard keeps memcpy from getting the data pointer of an
// empty span.
template <class T> std::string rawBytes(std::span<const T> values) {
    std::string bytes(values.size_bytes(), '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size_bytes());
    return bytes;
}

// For example {2, 3} gives "[2,3]", and an empty shape gives "[]".
std::string jsonArray(const std::vector<std::int64_t>& numbers) {
    std::string text = "[";
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        if (index > 0) text += ",";
        text += std::to_string(numbers[index]);
    }
    return text + "]";
}

}  // namespace

SafetensorsWriter::Tensor& SafetensorsWriter::add(std::string name, std::string dtype,
                                                  std::vector<std::int64_t> shape, std::string bytes) {
    return tensors_.emplace_back(Tensor{std::move(name), std::move(dtype), std::move(shape), std::move(bytes), {}, {}});
}

SafetensorsWriter::Tensor& SafetensorsWriter::addF32(std::string name, std::vector<std::int64_t> shape,
                                                     std::span<const float> values) {
    return add(std::move(name), "F32", std::move(shape), rawBytes(values));
}

SafetensorsWriter::Tensor& SafetensorsWriter::addF16(std::string name, std::vector<std::int64_t> shape,
                                                     std::span<const float> values) {
    // Values are converted to half precision first, then stored as their 16-bit patterns, two
    // bytes each.
    std::vector<std::uint16_t> halves(values.size());
    platform::dsp::HalfPrecision::floatToHalf(values.data(), halves.data(), values.size());
    return add(std::move(name), "F16", std::move(shape), rawBytes(std::span<const std::uint16_t>(halves)));
}

SafetensorsWriter::Tensor& SafetensorsWriter::addI32(std::string name, std::vector<std::int64_t> shape,
                                                     std::span<const std::int32_t> values) {
    return add(std::move(name), "I32", std::move(shape), rawBytes(values));
}

std::string SafetensorsWriter::header() const {
    // An override replaces the whole header; tensors and members no longer shape it, but bytes()
    // still appends their data.
    if (headerText_) return *headerText_;
    std::string text = "{";
    std::int64_t offset = 0;
    for (const auto& tensor : tensors_) {
        // Anything beyond the opening brace means an entry came before, so a comma is needed.
        if (text.size() > 1) text += ",";
        // Offsets count from the start of the data. Tensors of 24 and 8 bytes get [0,24] and
        // [24,32].
        const std::int64_t end = offset + static_cast<std::int64_t>(tensor.bytes.size());
        text += "\"" + tensor.name + "\":{\"dtype\":\"" + tensor.dtype + "\",\"shape\":" +
                tensor.shapeJson.value_or(jsonArray(tensor.shape)) +
                ",\"data_offsets\":" + tensor.offsetsJson.value_or(jsonArray({offset, end})) + "}";
        offset = end;
    }
    // Members follow all tensors and are written as raw JSON, unquoted.
    for (const auto& [name, value] : members_) {
        if (text.size() > 1) text += ",";
        text += "\"" + name + "\":" + value;
    }
    return text + "}";
}

std::string SafetensorsWriter::bytes() const {
    const std::string headerText = header();
    // A set header length is written even when it does not match the header text, which lets tests
    // write a length that disagrees.
    const std::uint64_t length = headerLength_.value_or(headerText.size());
    std::string file(8, '\0');
    // Eight little-endian bytes, low byte first; a length of 300 gives 2C 01 00 00 00 00 00 00.
    for (int index = 0; index < 8; ++index) file[index] = static_cast<char>((length >> (8 * index)) & 0xFF);
    file += headerText;
    for (const auto& tensor : tensors_) file += tensor.bytes;
    return file + trailing_;
}

std::filesystem::path SafetensorsWriter::write(const std::filesystem::path& file) const {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    const std::string content = bytes();
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open also leaves the stream bad, so this one check covers opening as well as
    // writing.
    if (!stream) throw std::runtime_error("could not write " + file.string());
    return file;
}

}  // namespace testsupport
