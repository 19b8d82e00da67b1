/*
 * Refines agglomerative speaker labels by variational-Bayes inference over PLDA-projected
 * features. refine flattens the rows, checks the psi dimension, and builds a one-hot warm start
 * from the labels. It then calls runVBx for soft responsibilities (gamma), mixture weights (pi)
 * and per-iteration ELBOs, and takes the argmax of each gamma row as the hard label.
 * applyConstraints is a separate later step: it keeps the result or replaces it with the best of
 * ten seeded k-means runs at the nearest count allowed by SpeakerCountConstraints. The file-local
 * helpers guard the row normalizations against zero or non-finite sums.
 */
#include "engine/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "engine/Diarizer/Offline/Utils/DecimalText.hpp"
#include "platform/log/TraceInterval.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace tessaro {

namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;

constexpr double logTwoPi = 1.8378770664093453;

const AppLogger& constraintsLogger() {
    static const AppLogger instance("OfflineVBx");
    return instance;
}

// Eigen indexes as a signed type, and these sizes are also bounded to 32 bits; going over raises
// ASRError processingFailed.
void requireInt32(std::int64_t value, const char* what) {
    if (value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed(std::string(what) + " exceeds supported range");
    }
}

// Softmax of factor × row; a row whose sum is not a positive finite number becomes uniform.
void softmaxRows(Matrix& rows, double factor) {
    const double uniform = 1.0 / static_cast<double>(rows.cols());
    for (Eigen::Index t = 0; t < rows.rows(); ++t) {
        auto row = rows.row(t);
        row *= factor;
        // Subtracting the row maximum before exp keeps the largest term at exp(0) = 1, so the sum
        // cannot overflow. Example: the one-hot row [1, 0, 0] with factor 7 becomes about [0.998,
        // 0.0009, 0.0009].
        row = (row.array() - row.maxCoeff()).exp().matrix();
        const double sum = row.sum();
        if (sum > 0 && std::isfinite(sum)) {
            row /= sum;
        } else {
            row.setConstant(uniform);
        }
    }
}

void normalizeRows(Matrix& rows) {
    const double uniform = 1.0 / static_cast<double>(rows.cols());
    for (Eigen::Index t = 0; t < rows.rows(); ++t) {
        const double sum = rows.row(t).sum();
        if (sum > 0 && std::isfinite(sum)) {
            rows.row(t) /= sum;
        } else {
            rows.row(t).setConstant(uniform);
        }
    }
}

// Ties go to the lowest index, and an all-equal row (such as all zeros) yields 0.
std::int64_t argmax(const std::vector<double>& row) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < row.size(); ++k) {
        if (row[k] > row[best]) best = k;
    }
    return static_cast<std::int64_t>(best);
}

// Produces, for example, "[0: 3, 2: 1]", with labels in ascending order.
std::string histogram(const std::vector<std::int64_t>& labels) {
    std::map<std::int64_t, std::int64_t> counts;
    for (const auto label : labels) ++counts[label];
    std::string text = "[";
    for (const auto& [label, count] : counts) {
        text += (text.size() > 1 ? ", " : "") + std::to_string(label) + ": " + std::to_string(count);
    }
    return text + "]";
}

// Sum of squared distances from each unit row to its assigned centroid. Rows whose label has no
// centroid are skipped rather than counted.
double inertia(const KMeansClustering::Result& run, const std::vector<std::vector<double>>& unitRows) {
    double total = 0;
    for (std::size_t r = 0; r < run.clusters.size(); ++r) {
        const auto label = run.clusters[r];
        if (label < 0 || label >= static_cast<std::int64_t>(run.centroids.size())) continue;
        total += KMeansClustering::squaredDistance(run.centroids[static_cast<std::size_t>(label)], unitRows[r]);
    }
    return total;
}

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform)
    : config_(std::move(config)), pldaTransform_(std::move(pldaTransform)), logger_("OfflineVBx") {}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
    const auto frames = static_cast<std::int64_t>(rhoFeatures.size());
    if (frames == 0) return {};
    const auto dimension = static_cast<std::int64_t>(rhoFeatures.front().size());
    if (dimension == 0) {
        logger_.error("VBx received empty feature vectors");
        return {};
    }
    PLATFORM_TRACE_INTERVAL(tessaro_diarization, vbx_clustering_algorithm, "VBx Clustering Algorithm");
    // Fewer labels than rows is allowed: the rows past the labels keep an all-zero warm start,
    // which the smoothing softmax turns into a uniform row.
    if (initialClusters.size() > rhoFeatures.size()) throw std::invalid_argument("VBx got more labels than rows");
    std::vector<double> features;
    features.reserve(static_cast<std::size_t>(frames * dimension));
    for (const auto& row : rhoFeatures) {
        if (static_cast<std::int64_t>(row.size()) != dimension) throw std::invalid_argument("VBx rows differ in length");
        features.insert(features.end(), row.begin(), row.end());
    }

    std::vector<double> phi = pldaTransform_.phiParameters();
    // When psi does not match the feature width, unit variances are used so inference can still
    // run.
    if (static_cast<std::int64_t>(phi.size()) != dimension) {
        logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                        std::to_string(dimension) + "); falling back to identity");
        phi.assign(static_cast<std::size_t>(dimension), 1.0);
    }
    const auto distinct = static_cast<std::int64_t>(std::set(initialClusters.begin(), initialClusters.end()).size());
    const std::int64_t speakers = std::max<std::int64_t>(distinct, 1);
    logger_.debug("VBx warm start clusters: " + std::to_string(speakers) + " histogram: " + histogram(initialClusters));

    std::vector<double> warmStart(static_cast<std::size_t>(frames * speakers), 0.0);
    // With no labels there is one speaker and every warm-start row is [1.0].
    if (initialClusters.empty()) {
        std::fill(warmStart.begin(), warmStart.end(), 1.0 / static_cast<double>(speakers));
    }
    for (std::size_t j = 0; j < initialClusters.size(); ++j) {
        // Labels are clamped into [0, speakers − 1], since the warm start has only that many
        // columns.
        const auto label = std::clamp<std::int64_t>(initialClusters[j], 0, speakers - 1);
        warmStart[j * static_cast<std::size_t>(speakers) + static_cast<std::size_t>(label)] = 1.0;
    }

    Inference inference;
    try {
        inference = runVBx(features, frames, dimension, std::move(phi), warmStart, speakers, config_.vbx.maxIterations,
                           config_.vbx.convergenceTolerance, config_.clustering.warmStartFa,
                           config_.clustering.warmStartFb, initSmoothing);
    } catch (const std::exception& error) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        // The fallback returns the unsmoothed one-hot warm start with uniform weights and no
        // ELBOs, so the hard labels below reduce to the clamped input labels.
        inference = {warmStart, std::vector<double>(static_cast<std::size_t>(speakers), 1.0 / static_cast<double>(speakers)), {}};
    }

    VBxOutput output;
    output.gamma.reserve(static_cast<std::size_t>(frames));
    std::vector<std::int64_t> hard;
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto begin = inference.gamma.begin() + t * speakers;
        output.gamma.emplace_back(begin, begin + speakers);
        hard.push_back(argmax(output.gamma.back()));
    }
    if (inference.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [low, high] = std::minmax_element(inference.pi.begin(), inference.pi.end());
        logger_.debug("VBx mixture weights – min: " + decimalText(*low) + ", max: " + decimalText(*high) +
                      ", count: " + std::to_string(speakers));
    }
    output.pi = std::move(inference.pi);
    output.hardClusters = {std::move(hard)};
    output.numClusters = speakers;
    output.elbos = std::move(inference.elbos);
    return output;
}

VBxClustering::Inference VBxClustering::runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                               std::int64_t dimension, std::vector<double> phi,
                                               std::vector<double> initialGamma, std::int64_t speakerCount,
                                               std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                               double smoothing) {
    requireInt32(frameCount, "VBx frame count");
    requireInt32(speakerCount, "VBx speaker count");
    requireInt32(dimension, "VBx feature dimension");
    requireInt32(speakerCount * dimension, "VBx speaker-feature product");
    const auto T = static_cast<Eigen::Index>(frameCount);
    const auto S = static_cast<Eigen::Index>(speakerCount);
    const auto D = static_cast<Eigen::Index>(dimension);

    // gamma holds T × S responsibilities, with rows as frames and columns as speakers. The warm
    // start is softened by the softmax, then every row is made to sum to 1.
    Matrix gamma = Eigen::Map<const Matrix>(initialGamma.data(), T, S);
    if (smoothing >= 0) softmaxRows(gamma, smoothing);
    normalizeRows(gamma);
    Vector pi = Vector::Constant(S, 1.0 / static_cast<double>(S));

    const Eigen::ArrayXd phiClamped = Eigen::Map<const Eigen::ArrayXd>(phi.data(), D).max(1e-12);
    const Eigen::Map<const Matrix> X(features.data(), T, D);
    // Scales each feature column by sqrt(psi), after psi is floored at 1e-12 so the square root
    // and the later products stay finite.
    const Matrix rho = X * phiClamped.sqrt().matrix().asDiagonal();
    // Per-frame Gaussian normalizer, using the squared norm of the unscaled features plus the
    // D·log 2π term. It is constant across speakers.
    const Eigen::ArrayXd constant = -0.5 * (X.rowwise().squaredNorm().array() + static_cast<double>(D) * logTwoPi);

    const double ratio = Fa / Fb;
    std::vector<double> elbos;
    elbos.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxIterations, 1)));
    Matrix logLikelihood(T, S);
    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        const Vector counts = gamma.colwise().sum().transpose();
        Eigen::ArrayXXd invL(S, D);
        for (Eigen::Index s = 0; s < S; ++s) {
            for (Eigen::Index i = 0; i < D; ++i) {
                // Posterior precision of speaker s in dimension i is 1 + (Fa/Fb)·N_s·psi_i, where
                // N_s is the soft frame count. invL holds its inverse, capped at 1e12 when the
                // denominator is near zero.
                const double denominator = 1.0 + ratio * counts(s) * phiClamped(i);
                invL(s, i) = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
            }
        }
        const Matrix F = gamma.transpose() * rho;
        // alpha is the posterior mean of each speaker's latent vector: (Fa/Fb) · invL ⊙
        // (gammaᵀ·rho).
        const Eigen::ArrayXXd alpha = ratio * invL * F.array();
        const Eigen::ArrayXd q = ((alpha.square() + invL).rowwise() * phiClamped.transpose()).rowwise().sum();

        // Log-likelihood of frame t under speaker s: Fa·(rho_t·alpha_s − q_s/2 + constant_t),
        // where q_s adds the posterior variance to the squared mean, weighted by psi.
        logLikelihood.noalias() = rho * alpha.matrix().transpose();
        logLikelihood.array().rowwise() -= 0.5 * q.transpose();
        logLikelihood.array().colwise() += constant;
        logLikelihood *= Fa;
        // Weights are floored at 1e-8 before the log, so a speaker whose weight reached 0
        // contributes a large negative prior rather than −inf.
        const Eigen::ArrayXd logPrior = pi.array().max(1e-8).log();

        double evidence = 0;
        const double uniform = 1.0 / static_cast<double>(S);
        for (Eigen::Index t = 0; t < T; ++t) {
            const Eigen::ArrayXd u = logLikelihood.row(t).transpose().array() + logPrior;
            const double m = u.maxCoeff();
            const Eigen::ArrayXd e = (u - m).exp();
            const double z = e.sum();
            if (z > 0 && std::isfinite(z)) {
                gamma.row(t) = (e / z).matrix().transpose();
                // The log-sum-exp of frame t, which is m + log z, adds to the evidence. A
                // degenerate frame falls back to uniform and contributes only its maximum.
                evidence += m + std::log(z);
            } else {
                gamma.row(t).setConstant(uniform);
                evidence += m;
            }
        }
        // The new mixture weights are the normalized soft frame counts. If the total is not usable
        // they become uniform.
        pi = gamma.colwise().sum().transpose();
        const double total = pi.sum();
        if (total > 0 && std::isfinite(total)) {
            pi /= total;
        } else {
            pi.setConstant(uniform);
        }
        // The ELBO is the evidence plus the negative KL term of the speaker posteriors, scaled by
        // Fb/2. Iteration stops once two consecutive ELBOs differ by less than epsilon. With
        // maxIterations ≤ 0, the smoothed warm start and uniform weights are returned with no
        // ELBOs.
        const double elbo = evidence + (Fb / 2) * (invL.log() - invL - alpha.square() + 1.0).sum();
        elbos.push_back(elbo);
        if (iteration > 0 && std::fabs(elbo - elbos[elbos.size() - 2]) < epsilon) break;
    }

    Inference result;
    result.gamma.resize(static_cast<std::size_t>(T * S));
    Eigen::Map<Matrix>(result.gamma.data(), T, S) = gamma;
    result.pi.assign(pi.data(), pi.data() + S);
    result.elbos = std::move(elbos);
    return result;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    const std::int64_t low = constraints->minSpeakers;
    const std::int64_t high = constraints->maxSpeakers;
    const std::int64_t assigned = output.assignedClusterCount();
    // The active count is consulted only when the assigned count already lies within the bounds;
    // otherwise the out-of-range assigned count is what gets corrected.
    const std::int64_t detected = assigned < low || assigned > high ? assigned : output.activeClusterCount();
    if (detected >= low && detected <= high) return output;

    // The target is the nearest bound. For example, bounds [2, 4] with 6 detected clusters
    // re-cluster to 4.
    const std::int64_t target = detected < low ? low : high;
    constraintsLogger().info("Speaker count " + std::to_string(detected) + " outside bounds [" + std::to_string(low) +
                             ", " + std::to_string(high) + "]; re-clustering to " + std::to_string(target));
    constexpr std::int64_t iterations = 100;
    KMeansClustering::Result best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, iterations, 0);
    // When the target reaches the row count, k-means gives each row its own cluster regardless of
    // seed, so the single run is kept. Otherwise seeds 0–9 compete on inertia over the unit rows,
    // and seed 0 reuses the run already computed.
    if (target < static_cast<std::int64_t>(trainingEmbeddings.size())) {
        const auto unitRows = KMeansClustering::normalizeEmbeddings(trainingEmbeddings);
        double bestInertia = std::numeric_limits<double>::max();
        for (std::uint64_t seed = 0; seed < 10; ++seed) {
            auto run = seed == 0 ? best : KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, iterations, seed);
            const double value = inertia(run, unitRows);
            // Strictly better only: the earliest seed wins ties.
            if (value < bestInertia) {
                bestInertia = value;
                best = std::move(run);
            }
        }
    }
    // Only the clusters, centroids and counts are replaced; gamma, pi and elbos are carried over
    // from the VBx output unchanged.
    VBxOutput adjusted = output;
    adjusted.hardClusters = {best.clusters};
    adjusted.centroids = best.centroids;
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = detected;
    return adjusted;
}

}  // namespace tessaro
