/*
 * Builds and converts arrays whose innermost rows are padded to whole 16-element tiles in 64-byte
 * aligned buffers. calculateOptimalStrides fixes the padded layout, and createAlignedArray
 * allocates from it, as convertToFloat16 does for its output. createZeroCopyView checks a view
 * against the source's extent before sharing its storage. strideAwareCopy and convertToFloat16
 * walk both layouts row by row through forEachRow. Negative dimensions and overflowing sizes
 * surface as the runtime's MLError, other failures as ANEMemoryError.
 */
#include "engine/Shared/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>

using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

namespace {

// The empty string is only reached for a value outside the enumeration.
const char* sentence(ANEMemoryUtils::ANEMemoryError::Case errorCase) {
    using Case = ANEMemoryUtils::ANEMemoryError::Case;
    switch (errorCase) {
        case Case::allocationFailed: return "Aligned memory for the array could not be allocated.";
        case Case::invalidShape: return "The array's shape reaches past the buffer it views.";
        case Case::unsupportedDataType: return "The array's data type cannot be converted to 16-bit floats.";
    }
    return "";
}

// The runtime's own refusal, raised before any size arithmetic on a bad shape.
void requireNonNegativeDimensions(const MLShape& shape) {
    for (std::int64_t dimension : shape) {
        if (dimension < 0) {
            throw MLError(MLError::Code::invalidShape, "The shape " + platform::ml::shapeText(shape) +
                                                           " has a negative dimension; no dimension may be negative.");
        }
    }
}

// Multiplies two layout quantities, throwing invalidShape instead of letting a huge shape wrap
// into a small allocation size.
std::int64_t checkedProduct(std::int64_t a, std::int64_t b, const MLShape& shape) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        throw MLError(MLError::Code::invalidShape, "The shape " + platform::ml::shapeText(shape) + " is too large.");
    }
    return result;
}

// Calls body(sourceOffset, destinationOffset) for the first element of every
// innermost row, the outer indices counting like an odometer.
template <class Body>
void forEachRow(const MLShape& shape, const MLShape& sourceStrides, const MLShape& destinationStrides, Body body) {
    // Only the outer axes are counted, since the body walks the last one itself; a one-dimensional
    // shape yields one call at offsets 0, 0.
    const std::size_t outer = shape.size() - 1;
    MLShape index(outer, 0);
    while (true) {
        std::int64_t sourceOffset = 0;
        std::int64_t destinationOffset = 0;
        for (std::size_t axis = 0; axis < outer; ++axis) {
            sourceOffset += index[axis] * sourceStrides[axis];
            destinationOffset += index[axis] * destinationStrides[axis];
        }
        body(sourceOffset, destinationOffset);
        std::size_t axis = outer;
        while (axis > 0 && ++index[axis - 1] == shape[axis - 1]) index[--axis] = 0;
        if (axis == 0) return;
    }
}

}  // namespace

ANEMemoryUtils::ANEMemoryError::ANEMemoryError(Case errorCase)
    : std::runtime_error(sentence(errorCase)), case_(errorCase) {}

// The innermost stride is 1, the next axis steps over the last dimension rounded up to a multiple
// of 16, and each earlier axis steps over the whole block below it: [2, 3, 20] pads its rows to 32
// and gives [96, 32, 1]. A one-dimensional shape keeps stride 1 without padding.
MLShape ANEMemoryUtils::calculateOptimalStrides(const MLShape& shape) {
    if (shape.empty()) return {};
    MLShape strides(shape.size(), 1);
    if (shape.size() == 1) return strides;
    const std::int64_t inner = shape.back();
    const std::int64_t padded = inner > 0 ? checkedProduct((inner - 1) / aneTileSize + 1, aneTileSize, shape) : 0;
    strides[shape.size() - 2] = padded;
    for (std::size_t axis = shape.size() - 2; axis-- > 0;) {
        strides[axis] = checkedProduct(strides[axis + 1], shape[axis + 1], shape);
    }
    return strides;
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createAlignedArray(const MLShape& shape, MLMultiArrayDataType dataType,
                                                                 bool zeroClear) {
    requireNonNegativeDimensions(shape);
    const MLShape strides = calculateOptimalStrides(shape);
    // The count includes the row padding: 2 × 96 = 192 elements for [2, 3, 20].
    const std::int64_t elements = shape.empty() ? 0 : checkedProduct(strides[0], shape[0], shape);
    // At most INT64_MAX bytes, so rounding up to the alignment cannot wrap.
    std::size_t bytes = static_cast<std::size_t>(
        checkedProduct(elements, static_cast<std::int64_t>(getElementSize(dataType)), shape));
    // Rounds up to whole 64-byte units and never below one, so an array without elements still
    // gets a buffer; a [3, 20] float32 array takes 96 × 4 = 384 bytes.
    bytes = std::max(aneAlignment, (bytes + aneAlignment - 1) / aneAlignment * aneAlignment);
    void* data = nullptr;
    if (posix_memalign(&data, aneAlignment, bytes) != 0 || data == nullptr) {
        throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
    // Without zeroClear, the padding and any unwritten elements keep whatever the allocator left
    // there.
    if (zeroClear) std::memset(data, 0, bytes);
    return MLMultiArray::wrap(data, bytes, shape, dataType, strides, [](void* pointer) { std::free(pointer); });
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                 std::int64_t offset, const MLShape& shape,
                                                                 const std::optional<MLShape>& strides) {
    const MLShape viewStrides = strides.value_or(calculateOptimalStrides(shape));
    // The view's extent, its outermost stride times its extent, must end within the source's
    // extent. A [2, 20] view of a [3, 20] source needs 64 of the 96 elements, so offsets 0 to 32
    // pass.
    std::int64_t needed = 0;
    std::int64_t end = 0;
    if (!shape.empty() && !viewStrides.empty() && __builtin_mul_overflow(viewStrides[0], shape[0], &needed)) {
        throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    const std::int64_t available = source->shape().empty() ? 0 : source->strides()[0] * source->shape()[0];
    if (__builtin_add_overflow(offset, needed, &end) || end > available) {
        throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    return MLMultiArray::view(source, offset, shape, viewStrides);
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& from, MLMultiArray& to) {
    if (from.dataType() != to.dataType()) {
        throw MLError(MLError::Code::dataTypeMismatch,
                      "Cannot copy " + platform::ml::dataTypeName(from.dataType()) + " elements into a " +
                          platform::ml::dataTypeName(to.dataType()) + " array.");
    }
    if (from.shape() != to.shape()) {
        throw MLError(MLError::Code::shapeMismatch, "Cannot copy an array of shape " +
                                                        platform::ml::shapeText(from.shape()) + " into one of shape " +
                                                        platform::ml::shapeText(to.shape()) + ".");
    }
    // An empty shape copies nothing, and the rows of an array without elements are not there to move.
    if (from.shape().empty() || from.count() == 0) return;
    const std::size_t size = getElementSize(from.dataType());
    // Identical layouts need no per-element walk: the whole buffer, padding included, moves in one
    // memmove, which also tolerates overlap when both arrays view the same storage.
    if (from.strides() == to.strides()) {
        std::memmove(to.dataPointer(), from.dataPointer(), from.byteCount());
        return;
    }
    const auto* source = static_cast<const std::byte*>(from.dataPointer());
    auto* destination = static_cast<std::byte*>(to.dataPointer());
    const std::int64_t rowLength = from.shape().back();
    const std::int64_t sourceStep = from.strides().back();
    const std::int64_t destinationStep = to.strides().back();
    forEachRow(from.shape(), from.strides(), to.strides(), [&](std::int64_t sourceRow, std::int64_t destinationRow) {
        // With unit innermost steps each row is one contiguous block, so the padding between rows
        // is skipped rather than copied; otherwise elements move one at a time.
        if (sourceStep == 1 && destinationStep == 1) {
            std::memmove(destination + destinationRow * size, source + sourceRow * size, rowLength * size);
            return;
        }
        for (std::int64_t column = 0; column < rowLength; ++column) {
            std::memmove(destination + (destinationRow + column * destinationStep) * size,
                         source + (sourceRow + column * sourceStep) * size, size);
        }
    });
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) {
        throw ANEMemoryError(ANEMemoryError::Case::unsupportedDataType);
    }
    auto converted = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    if (source.shape().empty()) converted->setValue(0, source.value(0));
    if (source.shape().empty() || source.count() == 0) return converted;
    const float* input = source.storage<float>().data();
    _Float16* output = converted->storage<_Float16>().data();
    const std::int64_t rowLength = source.shape().back();
    const std::int64_t inputStep = source.strides().back();
    const std::int64_t outputStep = converted->strides().back();
    // Input and output are addressed through their own strides, so an unpadded source still lands
    // in the padded half-precision layout.
    forEachRow(source.shape(), source.strides(), converted->strides(),
               [&](std::int64_t inputRow, std::int64_t outputRow) {
                   for (std::int64_t column = 0; column < rowLength; ++column) {
                       output[outputRow + column * outputStep] = static_cast<_Float16>(input[inputRow + column * inputStep]);
                   }
               });
    return converted;
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) {
    return platform::ml::elementSize(dataType);
}

}  // namespace tessaro
