#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <memory>
#include <utility>

namespace tessaro {

// The only way to a rescorer that runs the word-centric pass.
struct VocabularyRescorerTestAccess {
    // Candidates come from a BK-tree of the rescorer's terms when `withTree`, else from a scan.
    static VocabularyRescorer wordCentric(VocabularyRescorer rescorer, bool withTree) {
        rescorer.useBKTree_ = true;
        if (withTree) rescorer.bkTree_ = std::make_shared<const BKTree>(rescorer.vocabulary_.terms);
        return rescorer;
    }
};

}  // namespace tessaro
