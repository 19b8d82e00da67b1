/*
 * Holds helpers shared by the fast kernels: falling back to an op's reference kernel, wrapping a
 * weight tensor as a GEMM operand, and collecting fp32 results for outputs of another float type.
 * addFastKernels fills one op table with every fast-kernel family.
 */
#include "platform/ml/mil/fast/FastKernels.hpp"

namespace platform::ml::mil {

void referenceKernel(OpCall& call) { findOp(call.opType())->kernel(call); }

// Quantized rows are checked first, so a GEMM reads the int8 rows instead of data() widening the
// whole tensor. They are used only when read transposed with a matching row layout. Other types
// return false so the caller falls back.
bool gemmOperand(const Tensor& tensor, bool transposed, std::int64_t ld, GemmOperand& operand) {
    const QuantizedRows* rows = tensor.quantizedRows();
    if (rows != nullptr && transposed && rows->rows() == tensor.shape()[0] && rows->columns() == ld) {
        operand = {nullptr, false, true, ld, rows, 0};
        return true;
    }
    if (tensor.dtype() != DType::fp32 && tensor.dtype() != DType::fp16) return false;
    operand = {tensor.data(), tensor.dtype() == DType::fp16, transposed, ld};
    return true;
}

// fp32 outputs are written in place. Other types collect floats in scratch, which finish()
// converts.
FloatOutput::FloatOutput(const OpCall& call, std::size_t index, Shape shape, bool zeroed)
    : type_(call.outputDType(index)), shape_(std::move(shape)) {
    call.requireOutput(index, type_, shape_);
    if (type_ == DType::fp32) {
        tensor_ = zeroed ? Tensor::make(DType::fp32, shape_) : Tensor::uninitialized(DType::fp32, shape_);
        data_ = tensor_.mutableAs<float>();
    } else {
        scratch_.resize(static_cast<std::size_t>(elementCount(shape_)));
        data_ = scratch_.data();
    }
}

// For fp32 the tensor itself is returned; otherwise the scratch values are rounded to the output
// type.
Tensor FloatOutput::finish() {
    if (type_ == DType::fp32) return tensor_;
    return fromFloats(type_, shape_, scratch_);
}

}  // namespace platform::ml::mil

namespace platform::ml::mil {

void addFastKernels(OpTable& table) {
    addFastLinearKernels(table);
    addFastConvolutionKernels(table);
    addFastRowKernels(table);
    addFastAttentionKernels(table);
    addFastRecurrentKernels(table);
    addFastElementwiseKernels(table);
    addFastShapeKernels(table);
    addFastReductionKernels(table);
}

}  // namespace platform::ml::mil
