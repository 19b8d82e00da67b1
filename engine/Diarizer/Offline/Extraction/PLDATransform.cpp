/*
 * Runs the PldaRho model over speaker embeddings in batches. transform checks every row's length,
 * warms the model up with a zero row, then cuts the rows into slices of at most maxBatchSize.
 * transformBatch copies each slice into a fresh aligned [n, embeddingDimension] float32 array and
 * reads the model's rho output back row by row. The single-embedding overload wraps its row and
 * takes the same path, and score compares two rho rows without the model.
 */
#include "engine/Diarizer/Offline/Extraction/PLDATransform.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLMultiArrayExtensions.hpp"
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tessaro {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The array is passed as the model's only input, named embeddings, and is prefetched before the
// prediction; callers pick the outputs they need from the returned provider.
std::shared_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLModel& model,
                                                         const std::shared_ptr<MLMultiArray>& embeddings) {
    const ZeroCopyDiarizerFeatureProvider features({{"embeddings", MLFeatureValue(embeddings)}});
    prefetchToNeuralEngine(*embeddings);
    return model.prediction(features);
}

}  // namespace

PLDATransform::PLDATransform(std::shared_ptr<const platform::ml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_(std::string(LoggerCategories::pldaTransform)) {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    // An empty list returns here, before the warmup, so no prediction runs at all.
    if (embeddings.empty()) return {};
    // Every row is checked before any prediction, so one bad row anywhere fails the whole call
    // with nothing computed.
    for (const auto& row : embeddings) {
        if (static_cast<std::int64_t>(row.size()) != embeddingDimension) {
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(row.size()));
        }
    }
    // A failed warmup is only logged at debug level; the real batches below still run and raise
    // their own errors.
    try {
        performWarmup();
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
    std::vector<std::vector<double>> result;
    result.reserve(embeddings.size());
    const std::span<const std::vector<float>> rows(embeddings);
    // Cancellation is checked before each batch, not during a prediction. With the 32-row limit,
    // 70 rows give batches starting at 0, 32 and 64, of 32, 32 and 6 rows.
    for (std::size_t start = 0; start < rows.size(); start += static_cast<std::size_t>(maxBatchSize)) {
        throwIfCancelled(stop);
        const std::size_t count = std::min(rows.size() - start, static_cast<std::size_t>(maxBatchSize));
        for (auto& rho : transformBatch(rows.subspan(start, count))) result.push_back(std::move(rho));
    }
    return result;
}

std::vector<double> PLDATransform::transform(std::span<const float> embedding, std::stop_token stop) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    }
    // The row is copied into a one-row list so it goes through the same warmup, batching and
    // cancellation as the list overload.
    auto rows = transform(std::vector<std::vector<float>>{{embedding.begin(), embedding.end()}}, stop);
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> rows) const {
    const auto n = static_cast<std::int64_t>(rows.size());
    if (n == 0) return {};
    if (n > maxBatchSize) {
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " +
                                                        std::to_string(maxBatchSize) + ", got " + std::to_string(n));
    }
    // Each batch gets a fresh array sized to its own row count, and row i is copied to start at
    // element i * embeddingDimension.
    auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i) memoryOptimizer_->optimizedCopy(rows[static_cast<std::size_t>(i)], *input, i * embeddingDimension, false);

    const auto prediction = predict(*pldaRhoModel_, input);
    const auto value = prediction->featureValue("rho");
    const auto rho = value ? value->multiArrayValue() : nullptr;
    if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // Only the first n * rhoDimension values are read, so an output holding more values is
    // accepted.
    if (rho->count() < n * rhoDimension) {
        throw OfflineDiarizationError::processingFailed("PldaRho rho output of shape " + platform::ml::shapeText(rho->shape()) +
                                                        " holds fewer than " + std::to_string(n * rhoDimension) +
                                                        " values");
    }
    std::vector<std::vector<double>> result(static_cast<std::size_t>(n), std::vector<double>(rhoDimension));
    // Flat index i fills row i / rhoDimension at column i % rhoDimension; with 128 columns, i =
    // 300 lands in row 2, column 44.
    for (std::int64_t i = 0; i < n * rhoDimension; ++i) {
        result[static_cast<std::size_t>(i / rhoDimension)][static_cast<std::size_t>(i % rhoDimension)] = rho->value(i);
    }
    return result;
}

void PLDATransform::performWarmup() const {
    // The pool key carries the dimension, so repeated calls reuse one [1, embeddingDimension]
    // buffer. It is zeroed here so the prediction always sees the same input, whatever the buffer
    // held before.
    auto input = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                   {1, embeddingDimension}, MLMultiArrayDataType::float32);
    std::fill(input->storage<float>().begin(), input->storage<float>().end(), 0.0f);
    // The result is discarded; the only purpose of this prediction is to run the model once before
    // the real batches.
    predict(*pldaRhoModel_, input);
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) {
    // A wrong length or mismatched lengths give 0 instead of throwing, so callers get a neutral
    // similarity.
    if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
    double dot = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    const double denominator = std::sqrt(normA) * std::sqrt(normB);
    // A zero vector makes the denominator 0, and the score is then 0 instead of NaN.
    return denominator > 0 ? dot / denominator : 0;
}

}  // namespace tessaro
