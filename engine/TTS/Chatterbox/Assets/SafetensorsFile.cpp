/*
 * Parses the safetensors layout: an 8-byte little-endian header length, a JSON header that maps
 * tensor names to a dtype, a shape and byte offsets, and then the data area those offsets index.
 * The constructor maps the file, checks every header entry against the data length and indexes the
 * entries by name. The accessors then copy a tensor's bytes out of the mapping into vectors,
 * turning halves into floats. data_ points into the mapping held by file_, so file_ must be
 * initialized first.
 */
#include "engine/TTS/Chatterbox/Assets/SafetensorsFile.hpp"

#include "engine/Shared/JsonText.hpp"
#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/dsp/HalfPrecision.hpp"
#include "platform/foundation/MappedFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

namespace tessaro {
namespace {

// This bound keeps every size and count representable in the signed fields of ChatterboxTable.
constexpr std::uint64_t int64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Accepts unsigned or non-negative signed JSON integers; floats, negatives and other types give
// nothing.
std::optional<std::uint64_t> nonNegativeInteger(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// The entry of a well-formed member, or nothing.
std::optional<SafetensorsFile::Entry> parseEntry(const nlohmann::json& value, std::uint64_t dataLength) {
    if (!value.is_object()) return std::nullopt;
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string()) return std::nullopt;
    if (shape == value.end() || !shape->is_array()) return std::nullopt;
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2) return std::nullopt;
    SafetensorsFile::Entry entry;
    entry.dtype = dtype->get<std::string>();
    for (const auto& dimension : *shape) {
        const auto size = nonNegativeInteger(dimension);
        if (!size) return std::nullopt;
        entry.shape.push_back(*size);
    }
    const auto begin = nonNegativeInteger((*offsets)[0]);
    const auto end = nonNegativeInteger((*offsets)[1]);
    // Offsets must be ordered and lie inside the data area. For example, with 100 data bytes, [96,
    // 104] is refused. Shape and byte count are compared only later, by table.
    if (!begin || !end || *begin > *end || *end > dataLength) return std::nullopt;
    entry.begin = *begin;
    entry.end = *end;
    return entry;
}

ChatterboxError tensorError(const std::string& name, const std::string& text) {
    return ChatterboxError::malformedAsset("tensor '" + name + "': " + text);
}

}  // namespace

// Mapped, not read: tables run to hundreds of megabytes and are read once.
SafetensorsFile::SafetensorsFile(const std::filesystem::path& url)
    : file_(platform::foundation::MappedFile::map(url)), data_(file_->bytes()) {
    const std::string fileName = url.filename().string();
    if (data_.size() < 8) throw ChatterboxError::malformedAsset(fileName + ": truncated header");
    std::uint64_t headerLength = 0;
    // The length is assembled little-endian from byte 7 down to byte 0. For example, leading bytes
    // 10 01 followed by six zeros give 0x0110, which is 272.
    for (int index = 7; index >= 0; --index) {
        headerLength = (headerLength << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(index)]);
    }
    // The header must fit after the 8-byte prefix; the subtraction cannot wrap because the size is
    // at least 8 here.
    if (headerLength > int64Max || headerLength > data_.size() - 8) {
        throw ChatterboxError::malformedAsset(fileName + ": bad JSON header");
    }
    const auto header = JsonText::parse(data_.begin() + 8, data_.begin() + 8 + static_cast<std::ptrdiff_t>(headerLength));
    if (!header.is_object()) throw ChatterboxError::malformedAsset(fileName + ": bad JSON header");
    // Entry offsets are relative to this position.
    dataStart_ = 8 + static_cast<std::size_t>(headerLength);
    const std::uint64_t dataLength = data_.size() - dataStart_;
    for (const auto& [name, value] : header.items()) {
        if (name == "__metadata__") continue;
        auto parsed = parseEntry(value, dataLength);
        // A single malformed entry fails the whole file.
        if (!parsed) throw ChatterboxError::malformedAsset(fileName + ": entry " + name);
        entries_.emplace(name, std::move(*parsed));
    }
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    return found->second;
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const Entry& tensor = entry(name);
    const std::uint64_t byteCount = tensor.end - tensor.begin;
    // Any dtype other than F32 counts as 2 bytes here, so an unsupported dtype with an odd byte
    // count reports the alignment error before the dtype error.
    const std::uint64_t size = tensor.dtype == "F32" ? 4 : 2;
    if (byteCount % size != 0) {
        throw tensorError(name, std::to_string(byteCount) + " bytes not " + std::to_string(size) + "-aligned");
    }
    if (tensor.dtype != "F32" && tensor.dtype != "F16") throw tensorError(name, "unsupported dtype " + tensor.dtype);
    const char* source = bytes(tensor);
    const std::size_t count = byteCount / size;
    if (size == 4) {
        std::vector<float> values(count);
        // An empty tensor skips the copy.
        if (count != 0) std::memcpy(values.data(), source, byteCount);
        return values;
    }
    // Converted through small blocks (the file's bytes need not be aligned for
    // halves) and appended, so the result is written once, never zero-filled first.
    std::vector<float> values;
    values.reserve(count);
    std::array<std::uint16_t, 4096> halves;
    std::array<float, 4096> floats;
    // For example, 10000 halves are converted in blocks of 4096, 4096 and 1808.
    for (std::size_t done = 0; done < count; done += halves.size()) {
        const std::size_t block = std::min(halves.size(), count - done);
        std::memcpy(halves.data(), source + done * 2, block * 2);
        platform::dsp::HalfPrecision::halfToFloat(halves.data(), floats.data(), block);
        values.insert(values.end(), floats.begin(), floats.begin() + static_cast<std::ptrdiff_t>(block));
    }
    return values;
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const Entry& tensor = entry(name);
    // Only I32 is accepted; there is no conversion from other integer types.
    if (tensor.dtype != "I32") throw tensorError(name, "expected I32, got " + tensor.dtype);
    const std::uint64_t byteCount = tensor.end - tensor.begin;
    if (byteCount % 4 != 0) throw tensorError(name, std::to_string(byteCount) + " bytes not 4-aligned");
    std::vector<std::int32_t> values(byteCount / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes(tensor), byteCount);
    return values;
}

ChatterboxTable SafetensorsFile::table(const std::string& name) const {
    const auto& shape = entry(name).shape;
    // Leading dimensions of size 1 are skipped, and cols is always the last dimension. For
    // example, [1, 1, 80] gives 1 × 80, [2, 3, 80] gives 6 × 80, and an empty shape gives 1 × 1.
    const auto first = std::find_if(shape.begin(), shape.end(), [](std::uint64_t size) { return size != 1; });
    const std::uint64_t cols = first == shape.end() ? 1 : shape.back();
    std::uint64_t rows = 1;
    bool overflow = cols > int64Max;
    for (auto dimension = first; dimension != shape.end() && dimension + 1 != shape.end(); ++dimension) {
        // The overflow flags are accumulated, so one overflowing product anywhere throws.
        overflow = __builtin_mul_overflow(rows, *dimension, &rows) || overflow;
    }
    std::uint64_t count = 0;
    // The final rows and count must also fit in int64, because the table stores them signed.
    overflow = __builtin_mul_overflow(rows, cols, &count) || overflow || rows > int64Max || count > int64Max;
    if (overflow) throw tensorError(name, "shape overflow");
    ChatterboxTable table{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols), floatValues(name)};
    // The number of elements in the data must equal rows × cols; a shape with a zero dimension
    // needs no data at all.
    if (table.values.size() != count) {
        throw ChatterboxError::malformedAsset("tensor '" + name + "' shape/data mismatch");
    }
    return table;
}

}  // namespace tessaro
