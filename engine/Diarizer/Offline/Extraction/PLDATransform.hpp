#pragma once

#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/StoredDefaults.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace tessaro {

// Turns 256-value speaker embeddings into 128-value PLDA features through the
// PldaRho model, at most 32 rows per prediction, and carries the psi vector
// the VBx clustering uses as phi.
class PLDATransform {
public:
    static constexpr std::int64_t embeddingDimension = StoredDefaults::PLDATransform::embeddingDimension;
    static constexpr std::int64_t rhoDimension = StoredDefaults::PLDATransform::rhoDimension;
    static constexpr std::int64_t maxBatchSize = StoredDefaults::PLDATransform::maxBatchSize;

    PLDATransform(std::shared_ptr<const platform::ml::MLModel> pldaRhoModel, std::vector<double> psi);

    // One row of rho per input row, in order. A row of another length than
    // 256 is OfflineDiarizationError invalidConfiguration before any
    // prediction; a stop between batches is CancellationError.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    std::vector<double> transform(std::span<const float> embedding, std::stop_token stop = {}) const;

    // Cosine similarity of two 128-value rho vectors; 0 for other lengths or a
    // zero vector.
    static double score(std::span<const double> a, std::span<const double> b);

    const std::vector<double>& phiParameters() const { return psi_; }

private:
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> rows) const;
    void performWarmup() const;

    std::shared_ptr<const platform::ml::MLModel> pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace tessaro
