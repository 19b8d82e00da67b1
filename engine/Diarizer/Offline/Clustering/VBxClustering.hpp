#pragma once

#include "engine/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "engine/Diarizer/Offline/Core/VBxOutput.hpp"
#include "engine/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// Variational-Bayes refinement (without a hidden Markov model) of the
// agglomerative clusters over PLDA features, with psi as the between-speaker
// variances.
class VBxClustering {
public:
    static constexpr double initSmoothing = 7.0;

    struct Inference {
        std::vector<double> gamma;  // frameCount × speakerCount, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform);

    // Warm-started by the agglomerative labels (clamped into range); never
    // fails on the data: a failed set-up falls back to the warm start. Rows
    // of unequal length, or more labels than rows, are std::invalid_argument.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    // The inference on flat row-major arrays, in double precision on one
    // thread. Sizes beyond 32 bits are ASRError processingFailed.
    static Inference runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                            std::vector<double> phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                            std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

    // The VBx clusters when their count is within the constraints; otherwise
    // the best of ten seeded k-means runs at the nearest allowed count.
    static VBxOutput applyConstraints(const VBxOutput& output,
                                      const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

private:
    OfflineDiarizerConfig config_;
    PLDATransform pldaTransform_;
    AppLogger logger_;
};

}  // namespace tessaro
