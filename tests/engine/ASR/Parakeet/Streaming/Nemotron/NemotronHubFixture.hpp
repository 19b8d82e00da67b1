#pragma once

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronTestSupport.hpp"
#include "tests/support/LoopbackHub.hpp"

namespace nemotrontest {

// The real hub client against a loopback hub serving the English repository.
class NemotronHubFixture : public NemotronFixture {
protected:
    NemotronHubFixture() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
    }
    ~NemotronHubFixture() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // Every size's folder with `options`, the 560 ms one in its own geometry.
    static testsupport::HubRepository repository(const NemotronModelOptions& options) {
        using tessaro::NemotronChunkSize;
        return testsupport::nemotronHubRepository({{NemotronChunkSize::ms2240, options},
                                                   {NemotronChunkSize::ms1120, options},
                                                   {NemotronChunkSize::ms560, options.withChunk(56, 65)}},
                                                  testsupport::nemotronVocabularyJson(pieces()));
    }

    testsupport::LoopbackHub hub;
};

}  // namespace nemotrontest
