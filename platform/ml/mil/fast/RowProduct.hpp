#pragma once

#include "platform/ml/mil/fast/Gemm.hpp"

namespace platform::ml::mil {

// Whether rowProduct takes a product: one row of A by fp16 weights in either
// layout or int8 weights, with a tiled kernel this CPU runs.
bool rowProductApplies(const GemmProduct& product);

// The product where rowProductApplies: one dot product per stored weight row,
// or for fp16 stored [k, n] the stored rows added in turn onto the output,
// widened as they are read: no widened copy of the weights. Each element's
// sum runs in one fixed order, whatever the thread count.
void rowProduct(const GemmProduct& product);

}  // namespace platform::ml::mil
