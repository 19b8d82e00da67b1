#pragma once

#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <array>
#include <memory>

namespace tessaro {

// The six recurrent tensors the LS-EEND model reads and rewrites every step.
// The arrays are shared objects: copies of this value share them, and the
// model input holder binds the same arrays as inputs and output buffers.
// Arrays are aligned with padded rows, so copies go element by element.
class LSEENDState {
public:
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;

    // Zero-filled arrays of the metadata's shapes; allocation errors are thrown.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                Array decRetScale);

    // Every byte of the arrays' storage 0, the rows' padding included.
    void reset() const;
    // New arrays of the same shapes and types with the same contents.
    LSEENDState copy() const;
    // This state's contents into `other`'s arrays, which stay in place.
    void copyTo(const LSEENDState& other) const;

    const Array& encRetKv() const { return arrays_[0]; }
    const Array& encRetScale() const { return arrays_[1]; }
    const Array& encConvCache() const { return arrays_[2]; }
    const Array& cnnWindow() const { return arrays_[3]; }
    const Array& decRetKv() const { return arrays_[4]; }
    const Array& decRetScale() const { return arrays_[5]; }
    const std::array<Array, 6>& arrays() const { return arrays_; }

private:
    explicit LSEENDState(std::array<Array, 6> arrays) : arrays_(std::move(arrays)) {}

    std::array<Array, 6> arrays_;
};

}  // namespace tessaro
