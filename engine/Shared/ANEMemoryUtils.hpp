#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tessaro {

// Arrays laid out the way the neural engine reads them best: 64-byte aligned
// buffers whose innermost dimension is padded to a multiple of 16 elements.
// Stateless; usable from any thread.
class ANEMemoryUtils {
public:
    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    class ANEMemoryError : public std::runtime_error {
    public:
        enum class Case { allocationFailed, invalidShape, unsupportedDataType };
        explicit ANEMemoryError(Case errorCase);
        Case errorCase() const { return case_; }
        bool operator==(const ANEMemoryError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    // Only the caller's pointer holds the array and no view shares its buffer,
    // so a pool or cache may hand it out again.
    static bool isUnshared(const std::shared_ptr<platform::ml::MLMultiArray>& array) {
        return array.use_count() == 1 && array->storageUseCount() == 1;
    }

    static platform::ml::MLShape calculateOptimalStrides(const platform::ml::MLShape& shape);

    // Throws allocationFailed, or the runtime's MLError for a shape it refuses.
    static std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(const platform::ml::MLShape& shape,
                                                                          platform::ml::MLMultiArrayDataType dataType,
                                                                          bool zeroClear);

    // A view `offset` elements into `source`'s buffer, with padded strides unless
    // given; invalidShape when it would reach past the source.
    static std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
        const std::shared_ptr<platform::ml::MLMultiArray>& source, std::int64_t offset,
        const platform::ml::MLShape& shape, const std::optional<platform::ml::MLShape>& strides = std::nullopt);

    // Copies every element into the same logical position, whatever either
    // layout's padding. Arrays of different shapes or types throw MLError and
    // nothing is copied.
    static void strideAwareCopy(const platform::ml::MLMultiArray& from, platform::ml::MLMultiArray& to);

    // A new padded half-precision array with the values of a 32-bit float array.
    static std::shared_ptr<platform::ml::MLMultiArray> convertToFloat16(const platform::ml::MLMultiArray& source);

    static std::size_t getElementSize(platform::ml::MLMultiArrayDataType dataType);
};

}  // namespace tessaro
