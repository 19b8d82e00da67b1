/*
 * Tests VBxClustering::refine, which takes rows and warm-start labels and returns responsibilities
 * (gamma), priors (pi), elbos and hard clusters. A reference written as plain loops checks the
 * numbers on random inputs. Other tests check the stopping rule on the absolute elbo change,
 * warm-start smoothing, the identity fallback for a psi of the wrong length, log lines captured
 * from OfflineVBx, ties, empty inputs, the size guards of runVBx and the refusal of ragged input.
 * The vbx and config helpers build a clusterer from a psi vector and an iteration count and
 * tolerance.
 */
#include "engine/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/engine/Diarizer/Offline/Clustering/ClusteringTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace tessaro;
using Rows = std::vector<std::vector<double>>;

namespace {

struct Reference {
    Rows gamma;
    std::vector<double> pi;
    std::vector<double> elbos;
};

// The inference written out as plain loops over the formulas.
Reference referenceVBx(const Rows& X, std::vector<double> phi, const std::vector<std::int64_t>& labels, std::size_t S,
                       int maxIterations, double epsilon, double Fa, double Fb) {
    const std::size_t T = X.size(), D = X[0].size();
    Rows gamma(T, std::vector<double>(S, 0.0));
    // Rows beyond the end of labels stay all zero and become uniform after the softmax below.
    for (std::size_t t = 0; t < labels.size(); ++t) gamma[t][static_cast<std::size_t>(labels[t])] = 1.0;
    for (auto& row : gamma) {
        double m = -INFINITY;
        for (auto& g : row) m = std::max(m, 7.0 * g);
        double sum = 0;
        // A softmax of 7 × the one-hot row, with the maximum subtracted first: with two speakers a
        // labelled entry becomes e^7/(e^7+1) ≈ 0.99909.
        for (auto& g : row) sum += (g = std::exp(7.0 * g - m));
        for (auto& g : row) g /= sum;
    }
    std::vector<double> pi(S, 1.0 / static_cast<double>(S));
    // Each psi is floored at 1e-12 before its square root is taken.
    for (auto& p : phi) p = std::max(p, 1e-12);
    Rows rho(T, std::vector<double>(D));
    std::vector<double> c(T);
    for (std::size_t t = 0; t < T; ++t) {
        double squares = 0;
        for (std::size_t i = 0; i < D; ++i) {
            // rho scales each dimension by √psi, and c[t] is a per-row constant built from the
            // squared norm and the dimension.
            rho[t][i] = X[t][i] * std::sqrt(phi[i]);
            squares += X[t][i] * X[t][i];
        }
        c[t] = -0.5 * (squares + static_cast<double>(D) * 1.8378770664093453);
    }
    const double r = Fa / Fb;
    std::vector<double> elbos;
    for (int it = 0; it < maxIterations; ++it) {
        Rows invL(S, std::vector<double>(D)), alpha(S, std::vector<double>(D));
        std::vector<double> q(S, 0.0);
        for (std::size_t s = 0; s < S; ++s) {
            double N = 0;
            for (std::size_t t = 0; t < T; ++t) N += gamma[t][s];
            for (std::size_t i = 0; i < D; ++i) {
                // N is the soft count of speaker s; invL and alpha follow from it with r = Fa /
                // Fb, and q collects alpha² + invL weighted by psi.
                invL[s][i] = 1.0 / (1.0 + r * N * phi[i]);
                double F = 0;
                for (std::size_t t = 0; t < T; ++t) F += gamma[t][s] * rho[t][i];
                alpha[s][i] = r * invL[s][i] * F;
                q[s] += (alpha[s][i] * alpha[s][i] + invL[s][i]) * phi[i];
            }
        }
        double L = 0;
        for (std::size_t t = 0; t < T; ++t) {
            std::vector<double> u(S);
            double m = -INFINITY;
            for (std::size_t s = 0; s < S; ++s) {
                double dot = 0;
                for (std::size_t i = 0; i < D; ++i) dot += rho[t][i] * alpha[s][i];
                // Priors are floored at 1e-8 before the logarithm, so an empty speaker does not
                // give log 0.
                u[s] = Fa * (dot - 0.5 * q[s] + c[t]) + std::log(std::max(pi[s], 1e-8));
                m = std::max(m, u[s]);
            }
            double z = 0;
            for (std::size_t s = 0; s < S; ++s) z += std::exp(u[s] - m);
            for (std::size_t s = 0; s < S; ++s) gamma[t][s] = std::exp(u[s] - m) / z;
            // The maximum is subtracted before exponentiating, so m + log z is the row's log
            // normaliser without overflow.
            L += m + std::log(z);
        }
        double total = 0;
        for (std::size_t s = 0; s < S; ++s) {
            pi[s] = 0;
            for (std::size_t t = 0; t < T; ++t) pi[s] += gamma[t][s];
            total += pi[s];
        }
        // The new priors are the column sums of gamma, normalised to sum to 1.
        for (auto& p : pi) p /= total;
        double regulariser = 0;
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t i = 0; i < D; ++i) {
                regulariser += std::log(invL[s][i]) - invL[s][i] - alpha[s][i] * alpha[s][i] + 1;
            }
        }
        elbos.push_back(L + Fb / 2 * regulariser);
        // Stops only after at least two elbos, when the absolute change falls below epsilon.
        if (it > 0 && std::fabs(elbos.back() - elbos[elbos.size() - 2]) < epsilon) break;
    }
    return {gamma, pi, elbos};
}

void expectRelative(double actual, double expected, const std::string& what) {
    // Relative error of 1e-12, but absolute for values below 1 in magnitude.
    EXPECT_LE(std::fabs(actual - expected), 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

// Defaults: 20 iterations and a tolerance of 1e-4.
OfflineDiarizerConfig config(std::int64_t maxIterations = 20, double tolerance = 0.0001) {
    OfflineDiarizerConfig made;
    made.vbx.maxIterations = maxIterations;
    made.vbx.convergenceTolerance = tolerance;
    return made;
}

VBxClustering vbx(std::vector<double> psi, const OfflineDiarizerConfig& settings = config()) {
    return VBxClustering(settings, PLDATransform(nullptr, std::move(psi)));
}

std::vector<double> positivePsi(std::mt19937_64& random, std::size_t dimension) {
    // Psi values in [0.05, 3), so every dimension has a positive weight.
    std::uniform_real_distribution<double> value(0.05, 3.0);
    std::vector<double> psi(dimension);
    for (auto& p : psi) p = value(random);
    return psi;
}

}  // namespace

TEST(VBxClustering, AgreesWithPlainLoopsOnRandomInputs) {
    std::mt19937_64 random(11);
    for (int trial = 0; trial < 8; ++trial) {
        const std::size_t T = 1 + random() % 300;
        const std::size_t S = 1 + random() % 12;
        const std::size_t D = 4 + random() % 40;
        SCOPED_TRACE("T " + std::to_string(T) + " S " + std::to_string(S) + " D " + std::to_string(D));
        const auto X = clusteringtest::clusteredRows(random, T, D, S, 0.7);
        std::vector<std::int64_t> labels(T);
        for (std::size_t t = 0; t < T; ++t) labels[t] = static_cast<std::int64_t>(t % S);
        const auto psi = positivePsi(random, D);
        const auto output = vbx(psi, config(20, 1e-9)).refine(X, labels);
        // Labels t % S with T < S use only T distinct labels: T = 1, S = 5 gives one speaker.
        const std::size_t speakers = std::min(S, T);
        // The reference uses Fa 0.07 and Fb 0.8, which refine must match within the relative
        // tolerance.
        const auto expected = referenceVBx(X, psi, labels, speakers, 20, 1e-9, 0.07, 0.8);
        ASSERT_EQ(output.elbos.size(), expected.elbos.size());
        for (std::size_t i = 0; i < expected.elbos.size(); ++i) expectRelative(output.elbos[i], expected.elbos[i], "elbo");
        ASSERT_EQ(output.pi.size(), speakers);
        for (std::size_t s = 0; s < speakers; ++s) expectRelative(output.pi[s], expected.pi[s], "pi");
        for (std::size_t t = 0; t < T; ++t) {
            for (std::size_t s = 0; s < speakers; ++s) expectRelative(output.gamma[t][s], expected.gamma[t][s], "gamma");
        }
        EXPECT_EQ(output.numClusters, static_cast<std::int64_t>(speakers));
        EXPECT_FALSE(output.wasAdjusted);
        EXPECT_TRUE(output.centroids.empty());
    }
}

TEST(VBxClustering, StopsOnTheAbsoluteElboChange) {
    std::mt19937_64 random(4);
    const auto X = clusteringtest::clusteredRows(random, 40, 8, 3, 0.5);
    std::vector<std::int64_t> labels(40);
    for (std::size_t t = 0; t < 40; ++t) labels[t] = static_cast<std::int64_t>(t % 3);
    const auto psi = positivePsi(random, 8);
    // A tolerance of 1e-300 lets the run go on to the iteration limit.
    const auto all = vbx(psi, config(20, 1e-300)).refine(X, labels);
    ASSERT_GE(all.elbos.size(), 3u);
    // A tolerance just above the change after iteration 1 stops there.
    const double change = std::fabs(all.elbos[1] - all.elbos[0]);
    // A tolerance just above that change stops after the second elbo.
    const auto stopped = vbx(psi, config(20, change * 1.0000001)).refine(X, labels);
    EXPECT_EQ(stopped.elbos.size(), 2u);
    // One iteration produces exactly one elbo.
    const auto one = vbx(psi, config(1)).refine(X, labels);
    EXPECT_EQ(one.elbos.size(), 1u);
    EXPECT_LE(all.elbos.size(), 20u);
}

TEST(VBxClustering, SingleSpeakerAndEmptyWarmStart) {
    const Rows X{{1, 2}, {3, 4}, {5, 6}};
    for (const auto& labels : {std::vector<std::int64_t>{0, 0, 0}, std::vector<std::int64_t>{}}) {
        // All-zero labels and empty labels both give a single speaker with gamma and pi exactly 1.
        const auto output = vbx({1, 1}).refine(X, labels);
        EXPECT_EQ(output.numClusters, 1);
        EXPECT_EQ(output.pi, std::vector<double>{1.0});
        EXPECT_EQ(output.gamma, (Rows{{1.0}, {1.0}, {1.0}}));
        EXPECT_EQ(output.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0}}));
    }
}

TEST(VBxClustering, SmoothedWarmStartWithoutIterations) {
    // With no iterations, gamma is the smoothed warm start, pi stays uniform and no elbo is
    // computed.
    const auto output = vbx({1, 1}, config(0)).refine({{1, 0}, {1, 0.1}, {0, 1}}, {0, 0, 1});
    const double high = std::exp(7.0) / (std::exp(7.0) + 1), low = 1 / (std::exp(7.0) + 1);
    ASSERT_EQ(output.gamma.size(), 3u);
    EXPECT_NEAR(output.gamma[0][0], high, 1e-15);
    EXPECT_NEAR(output.gamma[0][1], low, 1e-15);
    EXPECT_NEAR(output.gamma[2][0], low, 1e-15);
    EXPECT_NEAR(output.gamma[2][1], high, 1e-15);
    EXPECT_EQ(output.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(output.elbos.empty());
    // Hard clusters are the argmax of each gamma row.
    EXPECT_EQ(output.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 1}}));
}

TEST(VBxClustering, MismatchedPsiFallsBackToIdentity) {
    const testsupport::CapturedLog log("OfflineVBx");
    std::mt19937_64 random(8);
    const auto X = clusteringtest::gaussianRows(random, 10, 128);
    const std::vector<std::int64_t> labels{0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    // A psi of length 64 against 128-dimensional rows is replaced by identity, so the result
    // equals that of 128 ones exactly.
    const auto withShortPsi = vbx(std::vector<double>(64, 2.0)).refine(X, labels);
    const auto withIdentity = vbx(std::vector<double>(128, 1.0)).refine(X, labels);
    EXPECT_EQ(withShortPsi.gamma, withIdentity.gamma);
    const auto lines = log.messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "PLDA psi dimension (64) mismatches rho dimension (128); falling back to identity");
}

TEST(VBxClustering, LogLinesAndLabelClamping) {
    const testsupport::CapturedLog log("OfflineVBx");
    // Labels 0 and 7: two distinct, so S = 2, and 7 is clamped to 1.
    const auto output = vbx({1, 1}, config(0)).refine({{1, 0}, {0, 1}, {0, 1}}, {0, 7, 7});
    EXPECT_EQ(output.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 1, 1}}));
    // The histogram reports the label values as given, before clamping.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"VBx warm start clusters: 2 histogram: [0: 1, 7: 2]",
                                                     "VBx mixture weights – min: 0.5, max: 0.5, count: 2"}));
}

TEST(VBxClustering, TiesGiveTheLowerSpeaker) {
    // Two labels for three rows leave row 2 unlabelled, hence uniform; the tie goes to speaker 0.
    const auto tied = vbx({1, 1}, config(0)).refine({{1, 1}, {1, 1}, {1, 1}}, {0, 1});
    EXPECT_EQ(tied.gamma[2][0], tied.gamma[2][1]);  // an unlabelled row is uniform
    EXPECT_EQ(tied.hardClusters[0][2], 0);
}

TEST(VBxClustering, EmptyInputs) {
    const testsupport::CapturedLog log("OfflineVBx");
    // No rows, and rows of length 0, both give an empty output; the two calls together log exactly
    // one line.
    for (const auto& rows : {Rows{}, Rows{{}, {}}}) {
        const auto output = vbx({}).refine(rows, {});
        EXPECT_EQ(output.numClusters, 0);
        EXPECT_TRUE(output.gamma.empty());
        EXPECT_TRUE(output.pi.empty());
        EXPECT_TRUE(output.hardClusters.empty());
        EXPECT_TRUE(output.elbos.empty());
        EXPECT_FALSE(output.wasAdjusted);
        EXPECT_FALSE(output.originalClusterCount.has_value());
    }
    EXPECT_EQ(log.messages(), std::vector<std::string>{"VBx received empty feature vectors"});
}

TEST(VBxClustering, SizesBeyondThirtyTwoBitsAreRefusedBeforeAnyWork) {
    // 2^31 lies just beyond the 32-bit signed range.
    const std::int64_t huge = std::int64_t{1} << 31;
    struct Case {
        std::int64_t frames, dimension, speakers;
        const char* message;
    };
    for (const auto& c : {Case{huge, 2, 1, "VBx frame count exceeds supported range"},
                          Case{1, 2, huge, "VBx speaker count exceeds supported range"},
                          Case{1, huge, 1, "VBx feature dimension exceeds supported range"}}) {
        try {
            // runVBx is given empty data, so the size checks must fail before any data is read,
            // with kind processingFailed.
            VBxClustering::runVBx({}, c.frames, c.dimension, {}, {}, c.speakers, 20, 1e-4, 0.07, 0.8, 7.0);
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(VBxClustering, RaggedRowsOrExtraLabelsAreRefused) {
    // Ragged rows and more labels than rows are both refused with invalid_argument.
    EXPECT_THROW(vbx({1, 1}).refine({{1, 2}, {3}}, {0, 0}), std::invalid_argument);
    EXPECT_THROW(vbx({1, 1}).refine({{1, 2}}, {0, 0}), std::invalid_argument);
}
