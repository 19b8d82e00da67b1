/*
 * Implements the typed tensor the program runs on. Numeric tensors own 64-byte-aligned storage
 * from the arena or the heap, or borrow bytes kept alive by a shared owner. String tensors hold a
 * shared vector, and quantized tensors expand their rows to fp32 on first read. Copies share
 * storage. number, integer, setNumber and setInteger convert between element types with
 * saturation, bf16 rounding and NaN rules, and the fit checks keep any tensor under
 * kMaxTensorBytes.
 */
#include "platform/ml/mil/Tensor.hpp"

#include "platform/ml/mil/Arena.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace platform::ml::mil {

namespace {

constexpr std::size_t kAlignment = 64;

float bf16ToFloat(std::uint16_t bits) {
    const std::uint32_t wide = static_cast<std::uint32_t>(bits) << 16;
    float value;
    std::memcpy(&value, &wide, sizeof value);
    return value;
}

std::uint16_t floatToBf16(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // A NaN's upper half could look like infinity if its set mantissa bits were all in the dropped
    // half; setting 0x40, the top bf16 mantissa bit, keeps the result a NaN.
    if (std::isnan(value)) return static_cast<std::uint16_t>((bits >> 16) | 0x40);
    // Rounds to nearest, ties to even: 0x7FFF plus the lowest kept bit rounds a half-way lower
    // half up only when that bit is odd.
    bits += 0x7FFF + ((bits >> 16) & 1);
    return static_cast<std::uint16_t>(bits >> 16);
}

std::int64_t bitsMinimum(DType type) {
    if (!isSigned(type)) return 0;
    const int bits = packedBits(type);
    // With 8 bits and a signed type this is -(1 << 7) = -128; unsigned types start at 0.
    return bits >= 64 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t{1} << (bits - 1));
}

std::int64_t bitsMaximum(DType type) {
    const int bits = packedBits(type);
    if (bits >= 64) return std::numeric_limits<std::int64_t>::max();
    // Signed 8 bits give 127 and unsigned 8 bits give 255; widths of 64 or more use the int64
    // limits.
    return isSigned(type) ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
}

// Float to integer: truncate toward zero, saturate, NaN gives 0.
std::int64_t saturate(double value, DType type) {
    if (std::isnan(value)) return 0;
    const double low = static_cast<double>(bitsMinimum(type));
    const double high = static_cast<double>(bitsMaximum(type));
    // Compared as doubles before any cast, so out-of-range values never reach the undefined
    // float-to-integer conversion. For int8, 300.7 gives 127 and -3.9 truncates to -3.
    if (value <= low) return bitsMinimum(type);
    if (value >= high) return bitsMaximum(type);
    return static_cast<std::int64_t>(value);
}

std::int64_t clampInteger(std::int64_t value, DType type) {
    if (value < bitsMinimum(type)) return bitsMinimum(type);
    if (value > bitsMaximum(type)) return bitsMaximum(type);
    return value;
}

}  // namespace

// The widened elements are made once, by whichever reader comes first, and
// live as long as the tensor.
struct Deferred {
    // rows keeps the quantized source alive; once guards the single widening; elements holds the
    // fp32 result after it.
    std::shared_ptr<const QuantizedRows> rows;
    std::once_flag once;
    Tensor elements;
};

std::string shapeString(const Shape& shape) {
    std::string text = "[";
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        if (axis > 0) text += ", ";
        // Dimensions are listed between brackets, so shape {2, 3} reads "[2, 3]" and an empty
        // shape reads "[]".
        text += std::to_string(shape[axis]);
    }
    return text + "]";
}

std::int64_t elementCount(const Shape& shape) {
    // Starting at 1 makes an empty shape hold one element, which is how scalars are stored.
    std::int64_t count = 1;
    for (std::int64_t dimension : shape) {
        if (dimension < 0) throw ProgramError("the shape " + shapeString(shape) + " has a negative dimension");
        // The overflow builtin fails on a product beyond int64 rather than wrapping.
        if (__builtin_mul_overflow(count, dimension, &count)) {
            throw ProgramError("the shape " + shapeString(shape) + " is too large");
        }
    }
    return count;
}

std::string failureText(const std::exception& error) {
    // Allocation failure gets a fixed readable text instead of the library's message.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "ran out of memory";
    return error.what();
}

void requireTensorFits(DType type, const Shape& shape) {
    std::uint64_t bytes = 0;
    // Element count times element size, with overflow treated the same as going over
    // kMaxTensorBytes.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(elementCount(shape)), storageSize(type), &bytes) ||
        bytes > kMaxTensorBytes) {
        throw ProgramError("a tensor of shape " + shapeString(shape) + " would exceed 4 GiB");
    }
}

void requireStringsFit(const Shape& shape, const std::vector<std::string>& values) {
    std::size_t longest = 0;
    for (const std::string& value : values) longest = std::max(longest, value.size());
    std::uint64_t bytes = 0;
    // Strings are estimated at the string object plus the longest value for every element, a bound
    // taken before any string is built.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(elementCount(shape)), sizeof(std::string) + longest, &bytes) ||
        bytes > kMaxTensorBytes) {
        throw ProgramError("a tensor of shape " + shapeString(shape) + " would exceed 4 GiB");
    }
}

Tensor Tensor::make(DType type, Shape shape) { return allocate(type, std::move(shape), true); }

Tensor Tensor::uninitialized(DType type, Shape shape) { return allocate(type, std::move(shape), false); }

Tensor Tensor::allocate(DType type, Shape shape, bool zeroed) {
    if (type == DType::string) {
        // Empty strings need nothing beyond the objects, so the check uses no values; the tensor
        // is then filled with count empty strings.
        requireStringsFit(shape, {});
        return strings(shape, std::vector<std::string>(static_cast<std::size_t>(elementCount(shape))));
    }
    requireTensorFits(type, shape);
    Tensor tensor;
    tensor.count_ = elementCount(shape);
    const std::uint64_t bytes = static_cast<std::uint64_t>(tensor.count_) * storageSize(type);
    // Storage is rounded up to a whole number of 64-byte blocks and never below one. With 40 bytes
    // this gives 64, with 400 it gives 448, and an empty tensor still gets 64.
    const std::size_t rounded = std::max<std::size_t>(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment);
    // The arena is tried first; a null owner means no arena is active and the block comes from
    // aligned_alloc, freed by the owner's deleter.
    std::shared_ptr<void> owner = arenaAllocate(rounded);
    if (!owner) {
        void* heap = std::aligned_alloc(kAlignment, rounded);
        if (heap == nullptr) throw ProgramError("could not allocate " + std::to_string(rounded) + " bytes");
        owner = std::shared_ptr<void>(heap, [](void* pointer) { std::free(pointer); });
    }
    void* memory = owner.get();
    // Zeroing covers the padding too; uninitialized skips it when every element will be written.
    if (zeroed) std::memset(memory, 0, rounded);
    tensor.owner_ = std::move(owner);
    tensor.defined_ = true;
    tensor.dtype_ = type;
    tensor.shape_ = std::move(shape);
    tensor.data_ = memory;
    tensor.writable_ = true;
    return tensor;
}

// Borrowed tensors stay non-writable, so mutableData refuses them; owner only keeps the bytes
// alive, and the caller must make data hold count elements of the type.
Tensor Tensor::borrow(DType type, Shape shape, std::shared_ptr<const void> owner, const void* data) {
    Tensor tensor;
    tensor.count_ = elementCount(shape);
    tensor.defined_ = true;
    tensor.dtype_ = type;
    tensor.shape_ = std::move(shape);
    tensor.owner_ = std::move(owner);
    tensor.data_ = data;
    return tensor;
}

Tensor Tensor::strings(Shape shape, std::vector<std::string> values) {
    Tensor tensor;
    tensor.count_ = elementCount(shape);
    // The value count must equal the shape's element count exactly, so shape {2, 3} needs six
    // strings.
    if (static_cast<std::size_t>(tensor.count_) != values.size()) {
        throw ProgramError("a string tensor of shape " + shapeString(shape) + " needs " +
                           std::to_string(tensor.count_) + " values");
    }
    tensor.defined_ = true;
    tensor.dtype_ = DType::string;
    tensor.shape_ = std::move(shape);
    tensor.strings_ = std::make_shared<const std::vector<std::string>>(std::move(values));
    return tensor;
}

Tensor Tensor::scalar(DType type, double value) {
    // An empty shape holds one element, which setNumber writes after the zeroed allocation.
    Tensor tensor = make(type, {});
    tensor.setNumber(0, value);
    return tensor;
}

Tensor Tensor::quantized(Shape shape, std::shared_ptr<const QuantizedRows> rows) {
    const QuantizedRows& source = *rows;
    // The rows must be int8 or uint8 with one scale and one zero point per row, and the element
    // count must match the shape.
    if (elementCount(shape) != source.values.count() || (source.values.dtype() != DType::int8 && source.values.dtype() != DType::uint8) ||
        static_cast<std::int64_t>(source.scale.size()) != source.rows() || source.zero.size() != source.scale.size()) {
        throw ProgramError("quantized rows do not match the shape " + shapeString(shape));
    }
    Tensor tensor;
    tensor.count_ = source.values.count();
    tensor.defined_ = true;
    tensor.dtype_ = DType::fp32;
    tensor.shape_ = std::move(shape);
    // No fp32 storage is made here; data for this tensor comes from widened, built on first read.
    tensor.deferred_ = std::make_shared<Deferred>();
    tensor.deferred_->rows = std::move(rows);
    return tensor;
}

const QuantizedRows* Tensor::quantizedRows() const { return deferred_ ? deferred_->rows.get() : nullptr; }

const void* Tensor::widened() const {
    Deferred& deferred = *deferred_;
    // call_once lets concurrent first readers race safely: one widens, the others wait, and all
    // get the same storage.
    std::call_once(deferred.once, [&] {
        // Kept past the prediction that first reads it, so never from its arena.
        const ArenaPause heap;
        Tensor elements = uninitialized(DType::fp32, {count_});
        deferred.rows->widen(0, deferred.rows->rows(), elements.mutableAs<float>());
        deferred.elements = std::move(elements);
    });
    return deferred.elements.data();
}

void QuantizedRows::widen(std::int64_t first, std::int64_t count, float* out) const {
    const std::int64_t width = columns();
    // Each row r is dequantized as scale[r] * (q - zero[r]); with scale 0.5, zero 2 and q 10 the
    // element is 4. Rows first to first + count are written from the start of out.
    const bool isSigned = values.dtype() == DType::int8;
    for (std::int64_t r = first; r < first + count; ++r) {
        const float s = scale[static_cast<std::size_t>(r)];
        const float z = zero[static_cast<std::size_t>(r)];
        const std::size_t at = static_cast<std::size_t>(r * width);
        float* row = out + (r - first) * width;
        if (isSigned) {
            const auto* q = values.as<std::int8_t>() + at;
            for (std::int64_t c = 0; c < width; ++c) row[c] = s * (static_cast<float>(q[c]) - z);
        } else {
            const auto* q = values.as<std::uint8_t>() + at;
            for (std::int64_t c = 0; c < width; ++c) row[c] = s * (static_cast<float>(q[c]) - z);
        }
    }
}

void* Tensor::mutableData() {
    // Borrowed and quantized tensors are not writable, so every write path through setNumber or
    // setInteger fails on them instead of changing shared bytes.
    if (!writable_) throw ProgramError("a constant tensor cannot be written");
    return const_cast<void*>(data_);
}

const std::vector<std::string>& Tensor::stringValues() const {
    // Numeric tensors have no strings and get a shared empty vector, so callers need no null
    // check.
    static const std::vector<std::string> none;
    return strings_ ? *strings_ : none;
}

Tensor Tensor::reshaped(Shape shape) const {
    if (elementCount(shape) != count_) {
        throw ProgramError("cannot view " + shapeString(shape_) + " as " + shapeString(shape));
    }
    // The copy shares storage with this tensor; only the shape changes, so a write through either
    // is seen by both.
    Tensor view = *this;
    view.shape_ = std::move(shape);
    return view;
}

double Tensor::number(std::int64_t index) const {
    const auto* bytes = static_cast<const unsigned char*>(data());
    switch (dtype_) {
        case DType::boolean: return bytes[index] != 0 ? 1.0 : 0.0;
        case DType::string: throw ProgramError("a string is not a number");
        case DType::fp16: return static_cast<double>(as<_Float16>()[index]);
        case DType::fp32: return as<float>()[index];
        case DType::fp64: return as<double>()[index];
        case DType::bf16: return bf16ToFloat(as<std::uint16_t>()[index]);
        // Integer types are read through integer and widened to double.
        default: return static_cast<double>(integer(index));
    }
}

std::int64_t Tensor::integer(std::int64_t index) const {
    switch (dtype_) {
        // int4 shares the int8 case, so each element is read as a whole byte.
        case DType::int4:
        case DType::int8: return as<std::int8_t>()[index];
        case DType::int16: return as<std::int16_t>()[index];
        case DType::int32: return as<std::int32_t>()[index];
        case DType::int64: return as<std::int64_t>()[index];
        case DType::boolean:
        case DType::uint1:
        case DType::uint2:
        case DType::uint3:
        case DType::uint4:
        case DType::uint6:
        case DType::uint8: return as<std::uint8_t>()[index];
        case DType::uint16: return as<std::uint16_t>()[index];
        case DType::uint32: return as<std::uint32_t>()[index];
        // uint64 values above the int64 maximum clamp to it instead of wrapping to negative
        // numbers.
        case DType::uint64: return static_cast<std::int64_t>(std::min<std::uint64_t>(
            as<std::uint64_t>()[index], static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        case DType::string: throw ProgramError("a string is not a number");
        // Float types are read as double and saturated to the int64 range.
        default: return saturate(number(index), DType::int64);
    }
}

void Tensor::setNumber(std::int64_t index, double value) {
    void* data = mutableData();
    switch (dtype_) {
        case DType::boolean: static_cast<std::uint8_t*>(data)[index] = value != 0.0 ? 1 : 0; return;
        case DType::fp16: static_cast<_Float16*>(data)[index] = static_cast<_Float16>(static_cast<float>(value)); return;
        case DType::fp32: static_cast<float*>(data)[index] = static_cast<float>(value); return;
        case DType::fp64: static_cast<double*>(data)[index] = value; return;
        case DType::bf16: static_cast<std::uint16_t*>(data)[index] = floatToBf16(static_cast<float>(value)); return;
        case DType::string: throw ProgramError("a string is not a number");
        // Integer types get the value truncated and saturated to their own range first, then
        // stored by setInteger.
        default: setInteger(index, saturate(value, dtype_)); return;
    }
}

void Tensor::setInteger(std::int64_t index, std::int64_t value) {
    // Float and boolean targets go back through setNumber, so each type has one writing rule.
    if (isFloat(dtype_) || dtype_ == DType::boolean) {
        setNumber(index, static_cast<double>(value));
        return;
    }
    void* data = mutableData();
    // Clamping to the type's range precedes the narrowing cast. For uint4, 20 is stored as 15 if
    // packedBits gives it 4 bits.
    const std::int64_t stored = clampInteger(value, dtype_);
    switch (dtype_) {
        case DType::int4:
        case DType::int8: static_cast<std::int8_t*>(data)[index] = static_cast<std::int8_t>(stored); return;
        case DType::int16: static_cast<std::int16_t*>(data)[index] = static_cast<std::int16_t>(stored); return;
        case DType::int32: static_cast<std::int32_t*>(data)[index] = static_cast<std::int32_t>(stored); return;
        case DType::int64: static_cast<std::int64_t*>(data)[index] = stored; return;
        case DType::uint16: static_cast<std::uint16_t*>(data)[index] = static_cast<std::uint16_t>(stored); return;
        case DType::uint32: static_cast<std::uint32_t*>(data)[index] = static_cast<std::uint32_t>(stored); return;
        case DType::uint64: static_cast<std::uint64_t*>(data)[index] = static_cast<std::uint64_t>(stored); return;
        // The default case covers uint8 and the narrower unsigned types, stored one per byte after
        // the clamp.
        default: static_cast<std::uint8_t*>(data)[index] = static_cast<std::uint8_t>(stored); return;
    }
}

FloatValues::FloatValues(const Tensor& tensor) {
    // fp32 tensors are read in place without copying; any other type is converted into copy_,
    // which data_ then points at, so the object must outlive its use of data_.
    if (tensor.dtype() == DType::fp32) {
        data_ = tensor.as<float>();
        return;
    }
    copy_.resize(static_cast<std::size_t>(tensor.count()));
    for (std::int64_t index = 0; index < tensor.count(); ++index) copy_[index] = static_cast<float>(tensor.number(index));
    data_ = copy_.data();
}

std::vector<std::int64_t> integers(const Tensor& tensor) {
    std::vector<std::int64_t> values(static_cast<std::size_t>(tensor.count()));
    // Each element goes through integer, so float tensors are truncated and saturated, not
    // rounded.
    for (std::int64_t index = 0; index < tensor.count(); ++index) values[index] = tensor.integer(index);
    return values;
}

// values must have as many entries as the shape has elements; fp32 is copied in one block, other
// types element by element through setNumber.
Tensor fromFloats(DType type, Shape shape, std::span<const float> values) {
    Tensor tensor = Tensor::make(type, std::move(shape));
    if (type == DType::fp32) {
        // An empty tensor has no storage, and memcpy may not be given a null pointer.
        if (!values.empty()) std::memcpy(tensor.mutableData(), values.data(), values.size() * sizeof(float));
        return tensor;
    }
    for (std::size_t index = 0; index < values.size(); ++index) tensor.setNumber(static_cast<std::int64_t>(index), values[index]);
    return tensor;
}

}  // namespace platform::ml::mil
