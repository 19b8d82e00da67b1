#pragma once

#include "platform/ml/MLError.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {

// Raw values are the framework's data-type codes (printed in some error texts).
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

// "Float16", "Float32", "Float64", "Int32".
std::string dataTypeName(MLMultiArrayDataType type);
std::size_t elementSize(MLMultiArrayDataType type);

using MLShape = std::vector<std::int64_t>;

// "[1, 188]".
std::string shapeText(const MLShape& shape);

// A typed n-dimensional array over a byte buffer, addressed through strides in
// elements. An empty shape holds one element; a dimension of 0 makes an array
// without elements, whose strides may be 0. Arrays are reference objects held
// by shared_ptr: models, caches and feature providers pass the same object
// around. The buffer is shared by every view made from it, so a view keeps its
// source's memory alive.
//
// Elements are not guarded: two threads writing one array is the callers' race.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void*)>;

    // A new array with row-major dense strides, 64-byte aligned and zero-filled.
    static std::shared_ptr<MLMultiArray> make(const MLShape& shape, MLMultiArrayDataType type);
    // The same without the zero fill, for a caller that writes every value before reading any.
    static std::shared_ptr<MLMultiArray> makeForOverwrite(const MLShape& shape, MLMultiArrayDataType type);

    // Wraps a caller's buffer of `byteCount` bytes; `deallocator` (may be empty)
    // runs when the last array or view over the buffer goes away.
    static std::shared_ptr<MLMultiArray> wrap(void* data, std::size_t byteCount, const MLShape& shape,
                                              MLMultiArrayDataType type, const MLShape& strides,
                                              Deallocator deallocator);

    // A view into `source`'s buffer starting `elementOffset` elements (of the
    // source's type) past the source's first element. It must lie within the
    // source's storage span.
    static std::shared_ptr<MLMultiArray> view(const std::shared_ptr<MLMultiArray>& source,
                                              std::int64_t elementOffset, const MLShape& shape,
                                              const MLShape& strides);

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    MLMultiArrayDataType dataType() const { return dataType_; }
    const MLShape& shape() const { return shape_; }
    const MLShape& strides() const { return strides_; }
    std::int64_t count() const { return count_; }
    // Bytes from the first element to the end of the layout's span, padding included.
    std::size_t byteCount() const { return spanElements_ * elementSize(dataType_); }
    // Bytes of the underlying buffer from the first element on (allocation rounding included).
    std::size_t bufferByteCount() const { return buffer_->byteCount - byteOffset_; }
    bool isDense() const;  // strides equal the row-major strides of the shape (or no elements)

    void* dataPointer() { return data_; }
    const void* dataPointer() const { return data_; }
    // The storage span as typed elements; throws dataTypeMismatch for the wrong T.
    template <class T> std::span<T> storage();
    template <class T> std::span<const T> storage() const;

    // Element access by linear logical (row-major) index or by one index per
    // dimension, through the strides; out-of-range indices throw.
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value);
    double valueAt(const MLShape& indices) const;
    void setValueAt(const MLShape& indices, double value);
    // Element offset (from dataPointer) of a linear logical index; checked.
    std::int64_t storageOffset(std::int64_t linearIndex) const;
    std::int64_t storageOffsetAt(const MLShape& indices) const;

    // Whether both arrays live in one buffer (a view and its source, for instance).
    bool sharesStorage(const MLMultiArray& other) const { return buffer_ == other.buffer_; }
    // Arrays and views that hold this array's buffer, this one included.
    long storageUseCount() const { return buffer_.use_count(); }

private:
    struct Buffer {
        Buffer(void* bytes, std::size_t size, Deallocator release)
            : data(bytes), byteCount(size), deallocator(std::move(release)) {}
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        ~Buffer();

        void* data;
        std::size_t byteCount;
        Deallocator deallocator;
    };

    MLMultiArray(std::shared_ptr<Buffer> buffer, std::size_t byteOffset, const MLShape& shape,
                 MLMultiArrayDataType type, const MLShape& strides);

    static std::shared_ptr<MLMultiArray> allocate(const MLShape& shape, MLMultiArrayDataType type, bool zeroed);

    double readAt(std::int64_t offset) const;
    void writeAt(std::int64_t offset, double value);
    template <class T> void checkType() const;

    std::shared_ptr<Buffer> buffer_;
    std::size_t byteOffset_;
    void* data_;
    MLMultiArrayDataType dataType_;
    MLShape shape_;
    MLShape strides_;
    std::int64_t count_;
    std::size_t spanElements_;
};

template <class T> struct MLElementType;
template <> struct MLElementType<_Float16> { static constexpr auto value = MLMultiArrayDataType::float16; };
template <> struct MLElementType<float> { static constexpr auto value = MLMultiArrayDataType::float32; };
template <> struct MLElementType<double> { static constexpr auto value = MLMultiArrayDataType::float64; };
template <> struct MLElementType<std::int32_t> { static constexpr auto value = MLMultiArrayDataType::int32; };

template <class T> void MLMultiArray::checkType() const {
    if (MLElementType<std::remove_const_t<T>>::value != dataType_) {
        throw MLError(MLError::Code::dataTypeMismatch,
                      "The array holds " + dataTypeName(dataType_) + " elements, not " +
                          dataTypeName(MLElementType<std::remove_const_t<T>>::value) + ".");
    }
}

template <class T> std::span<T> MLMultiArray::storage() {
    checkType<T>();
    return {static_cast<T*>(data_), spanElements_};
}

template <class T> std::span<const T> MLMultiArray::storage() const {
    checkType<T>();
    return {static_cast<const T*>(data_), spanElements_};
}

}  // namespace platform::ml
