/*
 * Base test fixture that builds OfflineDiarizerManager instances over scripted models. Each
 * scripted function is written out as a ".mlmodelc" bundle in the fixture's temporary folder and
 * read back through MLModel::load, so tests go through the same loading path as real bundles. The
 * constructor registers the scripted models before any bundle is loaded.
 */
#pragma once

#include "engine/Diarizer/DiarizationDER.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace offlinetest {

// Managers over the scripted offline models, loaded through the bundle road.
class ScriptedOfflinePipeline : public ::testing::Test {
protected:
    ScriptedOfflinePipeline() { testsupport::registerOfflineDiarizerScriptedModels(); }

    // The bundle path depends only on name, so a second load of the same name in one fixture
    // reuses the earlier path.
    std::shared_ptr<const platform::ml::MLModel> load(const std::string& name,
                                                      const platform::ml::ScriptedFunction& function) {
        const auto bundle = folder.path() / (name + ".mlmodelc");
        platform::ml::writeScriptedBundle(bundle, function);
        return platform::ml::MLModel::load(bundle);
    }

    // The same options reach all four scripted functions. pldaPsi always comes from offlinePldaPsi
    // and does not depend on them.
    tessaro::OfflineDiarizerModels scriptedModels(const testsupport::OfflineScriptedOptions& options = {}) {
        tessaro::OfflineDiarizerModels models;
        models.segmentationModel = load("Segmentation", testsupport::offlineSegmentationFunction(options));
        models.fbankModel = load("FBank", testsupport::offlineFbankFunction(options));
        models.embeddingModel = load("Embedding", testsupport::offlineEmbeddingFunction(options));
        models.pldaRhoModel = load("PldaRho", testsupport::offlinePldaRhoFunction(options));
        models.pldaPsi = testsupport::offlinePldaPsi();
        return models;
    }

    // The manager is initialised with the scripted models before it is returned, so callers
    // receive a ready instance.
    tessaro::OfflineDiarizerManager manager(tessaro::OfflineDiarizerConfig config = {},
                                            const testsupport::OfflineScriptedOptions& options = {}) {
        tessaro::OfflineDiarizerManager made(std::move(config));
        made.initialize(scriptedModels(options));
        return made;
    }

    // Copies each result segment into a DER segment in order, keeping speaker id, start and end.
    static std::vector<tessaro::DERSpeakerSegment> hypothesis(const tessaro::DiarizationResult& result) {
        std::vector<tessaro::DERSpeakerSegment> segments;
        for (const auto& segment : result.segments)
            segments.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
        return segments;
    }

    // Holds the bundle directory for the lifetime of the fixture.
    testsupport::TemporaryFolder folder;
};

}  // namespace offlinetest
