#pragma once

#include "platform/ml/mil/fast/Gemm.hpp"
#include "platform/ml/mil/ops/KernelSupport.hpp"
#include "platform/ml/mil/ops/OpTable.hpp"

namespace platform::ml::mil {

// Runs the op's reference kernel (for cases a fast kernel leaves to it).
void referenceKernel(OpCall& call);

// A float tensor as a GEMM right-hand side without copying (fp32 or fp16);
// false for other element types.
bool gemmOperand(const Tensor& tensor, bool transposed, std::int64_t ld, GemmOperand& operand);

// The output's storage when it is fp32, else a scratch vector converted on finish.
class FloatOutput {
public:
    // `zeroed` false: the kernel writes every element.
    FloatOutput(const OpCall& call, std::size_t index, Shape shape, bool zeroed = true);
    float* data() { return data_; }
    Tensor finish();

private:
    Tensor tensor_;
    std::vector<float> scratch_;
    float* data_;
    DType type_;
    Shape shape_;
};

// b = softmax(a) over one row of `width` values (a == b allowed); a row of
// -inf everywhere gives NaN, as PyTorch does.
void softmaxRow(const float* a, float* b, std::int64_t width);

void addFastLinearKernels(OpTable& table);
void addFastConvolutionKernels(OpTable& table);
void addFastRowKernels(OpTable& table);
void addFastAttentionKernels(OpTable& table);
void addFastRecurrentKernels(OpTable& table);
void addFastElementwiseKernels(OpTable& table);
void addFastShapeKernels(OpTable& table);
void addFastReductionKernels(OpTable& table);

}  // namespace platform::ml::mil
