/*
 * Fills, copies and touches model arrays. It takes a raw memory path when the buffer is dense and
 * the types allow it, and otherwise goes element by element through value and setValue.
 */
#include "engine/Shared/MLMultiArrayExtensions.hpp"

#include "engine/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

bool isDenseBuffer(const MLMultiArray& array) {
    // Dense means the byte count equals the element count times the element size, for example 100
    // float32 elements in 400 bytes. Any extra bytes fail the test.
    return static_cast<std::size_t>(array.count()) * ANEMemoryUtils::getElementSize(array.dataType()) ==
           array.byteCount();
}

// Truncates toward zero, saturating at the type's range; NaN gives 0.
std::int32_t toInt32(double value) {
    if (std::isnan(value)) return 0;
    // Clamping before the cast keeps out-of-range values defined. For example, 3.9 gives 3, -3.9
    // gives -3 and 1e10 gives 2147483647.
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// The fast fills of a dense buffer; false when the type needs the element path.
bool fillDense(MLMultiArray& array, double value) {
    // A zero fill is one memset over the whole buffer, whatever the data type.
    if (value == 0) {
        std::memset(array.dataPointer(), 0, array.byteCount());
        return true;
    }
    switch (array.dataType()) {
        case MLMultiArrayDataType::int32: {
            auto elements = array.storage<std::int32_t>();
            std::fill(elements.begin(), elements.end(), toInt32(value));
            return true;
        }
        case MLMultiArrayDataType::float64: {
            auto elements = array.storage<double>();
            std::fill(elements.begin(), elements.end(), value);
            return true;
        }
        case MLMultiArrayDataType::float32: {
            auto elements = array.storage<float>();
            std::fill(elements.begin(), elements.end(), static_cast<float>(value));
            return true;
        }
        default: return false;
    }
}

}  // namespace

void resetData(MLMultiArray& array, double value) {
    if (isDenseBuffer(array) && fillDense(array, value)) return;
    // The element path covers non-dense buffers and the types fillDense leaves out.
    for (std::int64_t index = 0; index < array.count(); ++index) array.setValue(index, value);
}

void copyData(MLMultiArray& destination, const MLMultiArray& source) {
    // A larger source is allowed; only its first destination.count() elements, by flat index, are
    // read.
    if (source.count() < destination.count()) {
        throw MLError(MLError::Code::shapeMismatch, "Cannot copy an array of shape " +
                                                        platform::ml::shapeText(source.shape()) + " into one of shape " +
                                                        platform::ml::shapeText(destination.shape()) + ".");
    }
    // The raw copy needs matching type, shape and strides and a dense destination. memmove
    // tolerates overlapping buffers.
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && isDenseBuffer(destination)) {
        std::memmove(destination.dataPointer(), source.dataPointer(), destination.byteCount());
        return;
    }
    // All values are read before any is written, so an overlapping source is read in full first.
    std::vector<double> values(static_cast<std::size_t>(destination.count()));
    for (std::int64_t index = 0; index < destination.count(); ++index) values[index] = source.value(index);
    for (std::int64_t index = 0; index < destination.count(); ++index) destination.setValue(index, values[index]);
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() == 0) return;
    // The volatile reads of the first and last element cannot be dropped; their values are
    // discarded.
    volatile double first = array.value(0);
    volatile double last = array.value(array.count() - 1);
    (void)first;
    (void)last;
}

}  // namespace tessaro
