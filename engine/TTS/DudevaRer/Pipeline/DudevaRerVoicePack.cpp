/*
 * Builds the 510 x 256 style table of one voice from raw bytes or from JSON, sends every route
 * through a constructor that insists on the exact value count, and splits a chosen row into its
 * two 128-value style halves.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerVoicePack.hpp"

#include "engine/Shared/JsonText.hpp"
#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tessaro {
namespace {

constexpr std::size_t rows = DudevaRerConstants::voicePackRows;
constexpr std::size_t columns = DudevaRerConstants::voicePackCols;
constexpr std::size_t valueCount = rows * columns;
// Splits a row of 256 columns at 128.
constexpr std::size_t halfRow = columns / 2;

// The file's bytes are copied straight into floats, so a big-endian host is refused at build time.
static_assert(std::endian::native == std::endian::little, "voice packs are little-endian floats");

DudevaRerError invalid(std::string reason) {
    return DudevaRerError(DudevaRerError::Case::invalidVoicePack, std::move(reason));
}

}  // namespace

DudevaRerVoicePack::DudevaRerVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    // Every loader ends here, so no pack exists with another count.
    if (storage_.size() != valueCount) {
        throw invalid("expected 130560 fp32 elements, got " + std::to_string(storage_.size()));
    }
}

DudevaRerVoicePack DudevaRerVoicePack::load(const std::filesystem::path& url) {
    if (!std::filesystem::exists(url)) throw DudevaRerError::voicePackMissing(url);
    // A pack of the wrong size is refused before its bytes are read.
    const auto size = std::filesystem::file_size(url);
    // A byte count that is not a whole number of floats is named first, e.g. 522241 bytes; an
    // aligned but wrong size is refused next.
    if (size % sizeof(float) != 0) {
        throw invalid("file size " + std::to_string(size) + " is not a multiple of sizeof(Float)=4");
    }
    if (size != valueCount * sizeof(float)) {
        throw invalid("expected 130560 fp32 elements, got " + std::to_string(size / sizeof(float)));
    }
    const std::string bytes = platform::foundation::FileSystem::readFile(url);
    // The count comes from the bytes actually read, so a file that changed after its size was
    // checked is caught again by the constructor.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return DudevaRerVoicePack(std::move(values));
}

DudevaRerVoicePack DudevaRerVoicePack::loadJson(std::string_view json) {
    const auto document = JsonText::parse(json);
    if (!document.is_object()) throw invalid("JSON voice pack is not an object");
    std::vector<float> values;
    values.reserve(valueCount);
    // Rows are looked up by the names "1" to "510", so member order does not matter and extra
    // members are ignored.
    for (std::size_t row = 1; row <= rows; ++row) {
        const auto member = document.find(std::to_string(row));
        const bool valid = member != document.end() && member->is_array() && member->size() == columns &&
                           std::all_of(member->begin(), member->end(), [](const auto& value) { return value.is_number(); });
        if (!valid) throw invalid("JSON voice pack row " + std::to_string(row) + " missing or not 256 numbers");
        // Each number is narrowed to float.
        for (const auto& value : *member) values.push_back(value.template get<float>());
    }
    return DudevaRerVoicePack(std::move(values));
}

std::string DudevaRerVoicePack::binaryData() const {
    std::string bytes(storage_.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), storage_.data(), bytes.size());
    return bytes;
}

DudevaRerVoicePack::Style DudevaRerVoicePack::slice(long long count) const {
    // count - 1 is clamped into the table: 0 or less gives row 0, 5 gives row 4, 1000 gives row
    // 509.
    const auto row = static_cast<std::size_t>(std::clamp<long long>(count - 1, 0, rows - 1));
    const auto first = storage_.begin() + static_cast<std::ptrdiff_t>(row * columns);
    // The row's second half becomes styleS and its first half styleTimbre.
    return {std::vector<float>(first + halfRow, first + columns), std::vector<float>(first, first + halfRow)};
}

}  // namespace tessaro
