#pragma once

#include "platform/ml/mil/fast/Gemm.hpp"

namespace platform::ml::mil {

// Whether rowProduct takes a product: one row of A by fp16 or int8 weights
// stored [n, k], with a tiled kernel this CPU runs.
bool rowProductApplies(const GemmProduct& product);

// The product where rowProductApplies, one dot product per stored weight row,
// widened as it is read: no widened copy of the weights. Each element's sum
// runs in one fixed order, whatever the thread count.
void rowProduct(const GemmProduct& product);

}  // namespace platform::ml::mil
