#pragma once

#include "platform/ml/mil/DType.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ml::mil {

using Shape = std::vector<std::int64_t>;

struct QuantizedRows;
struct Deferred;

// A failure inside the program layer; the backend turns it into an MLError
// with the place it happened.
class ProgramError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sentence for a failure met inside the program layer: a ProgramError's
// own, or what a standard exception (out of memory, a length past a
// container's limit) says.
std::string failureText(const std::exception& error);

// No single tensor may exceed this many bytes: sizes come from untrusted files.
inline constexpr std::uint64_t kMaxTensorBytes = std::uint64_t{4} << 30;
// Fails with ProgramError unless a tensor of `type` and `shape` stays within
// kMaxTensorBytes; kernels ask before building anything sized from the shape.
void requireTensorFits(DType type, const Shape& shape);
// The same for strings, which have no element size of their own: each counts
// its object and as many characters as the longest of `values`.
void requireStringsFit(const Shape& shape, const std::vector<std::string>& values);

// "[1, 80, ?]"-free text of a concrete shape: "[1, 80, 3]".
std::string shapeString(const Shape& shape);
// Element count of `shape`; throws ProgramError on negative sizes or overflow.
std::int64_t elementCount(const Shape& shape);

// A dense row-major array of one element type. Copies share the storage, which
// is either owned (made here, writable until shared) or borrowed from a mapped
// weight file. Rank 0 is a scalar; empty dimensions hold no elements.
class Tensor {
public:
    Tensor() = default;

    // Zero-filled; throws ProgramError above kMaxTensorBytes.
    static Tensor make(DType type, Shape shape);
    // Like make() but not filled, for kernels that write every element.
    static Tensor uninitialized(DType type, Shape shape);
    // Elements that live in `owner`'s memory (at least elementCount * size bytes).
    static Tensor borrow(DType type, Shape shape, std::shared_ptr<const void> owner, const void* data);
    static Tensor strings(Shape shape, std::vector<std::string> values);
    static Tensor scalar(DType type, double value);
    // fp32 elements of `rows`, widened on first access to the data (GEMM
    // kernels read the quantized form and never widen the whole tensor).
    static Tensor quantized(Shape shape, std::shared_ptr<const QuantizedRows> rows);

    bool defined() const { return defined_; }
    DType dtype() const { return dtype_; }
    const Shape& shape() const { return shape_; }
    std::size_t rank() const { return shape_.size(); }
    std::int64_t count() const { return count_; }
    std::size_t byteCount() const { return static_cast<std::size_t>(count_) * storageSize(dtype_); }

    const void* data() const { return deferred_ && data_ == nullptr ? widened() : data_; }
    // Writable storage of a tensor made by make() (kernels fill their outputs).
    void* mutableData();
    template <class T> const T* as() const { return static_cast<const T*>(data()); }
    // The quantized form of a tensor made by quantized(), else null.
    const QuantizedRows* quantizedRows() const;
    template <class T> T* mutableAs() { return static_cast<T*>(mutableData()); }

    // Element i as a double / an integer (floats truncate toward zero, saturating).
    double number(std::int64_t index) const;
    std::int64_t integer(std::int64_t index) const;
    // Stores `value` converted to the element type: floats round (fp16 to
    // nearest even), integers saturate and take 0 for NaN, bool is non-zero.
    void setNumber(std::int64_t index, double value);
    void setInteger(std::int64_t index, std::int64_t value);

    const std::vector<std::string>& stringValues() const;

    // The same elements under another shape of equal count.
    Tensor reshaped(Shape shape) const;

private:
    static Tensor allocate(DType type, Shape shape, bool zeroed);
    const void* widened() const;

    bool defined_ = false;
    DType dtype_ = DType::fp32;
    Shape shape_;
    std::int64_t count_ = 0;
    std::shared_ptr<const void> owner_;
    const void* data_ = nullptr;
    bool writable_ = false;
    std::shared_ptr<const std::vector<std::string>> strings_;
    std::shared_ptr<Deferred> deferred_;
};

// An int8 or uint8 tensor read as rows along its first axis, each with its own
// scale and zero point: value = scale[r] * (q - zero[r]), in fp32.
struct QuantizedRows {
    Tensor values;
    std::vector<float> scale;
    std::vector<float> zero;

    std::int64_t rows() const { return values.rank() == 0 ? 1 : values.shape()[0]; }
    std::int64_t columns() const { return rows() == 0 ? 0 : values.count() / rows(); }
    // Rows [first, first + count) as fp32 into `out` (count * columns values).
    void widen(std::int64_t first, std::int64_t count, float* out) const;
};

// Elements of any numeric tensor as fp32, without a copy when already fp32.
class FloatValues {
public:
    explicit FloatValues(const Tensor& tensor);
    const float* data() const { return data_; }
    float operator[](std::int64_t index) const { return data_[index]; }

private:
    std::vector<float> copy_;
    const float* data_;
};

// Elements of any numeric tensor as int64.
std::vector<std::int64_t> integers(const Tensor& tensor);
// A tensor of `type` and `shape` from fp32 values (rounded to the type).
Tensor fromFloats(DType type, Shape shape, std::span<const float> values);

}  // namespace platform::ml::mil
