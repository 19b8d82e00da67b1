#pragma once

#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"
#include "tests/support/DudevaRerScriptedModels.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <string>
#include <vector>

// The Kokoro engine's hub as the engine tests see it: the legacy repository
// with the scripted stage models, and the ANE-v3 release with the scripted
// ANE-v3 models in place of its placeholders, so that both chains run.
namespace testsupport::kokoro {

inline constexpr const char* repositoryName = "Norvale/kokoro-82m-coreml";

// Every file below `folder`, added to the repository under `prefix`.
void addFolder(HubRepository& repository, const std::filesystem::path& folder, const std::string& prefix);

// One token per symbol: space, punctuation, ASCII letters, common IPA symbols and stress marks.
const std::string& vocabJson();

struct LegacyOptions {
    dudevarer::ChainScript script;
    std::vector<std::string> skipStages;  // stage raw values no folder holds
    bool validDefaultVoices = true;       // false: the default voices are too short to be packs
    std::string vocab = vocabJson();
};

// The folders "ANE" (English, Spanish and French: "af_heart.bin", "am_adam.bin",
// "ef_dora.bin", "ff_siwis.bin"), "ANE-zh" ("voices/zf_001.bin" and the g2pW
// bundle "g2pw/g2pw.mlmodelc") and "ANE-ja" ("voices/jf_alpha.bin"), each with
// the seven stage bundles (carrying the flexible-shape attribute) and the vocabulary.
HubRepository legacyRepository(const LegacyOptions& options = {});

// Serves the variant's ANE-v3 release with runnable models and `vocab` on the
// hub; returns the pins that trust it.
tessaro::DudevaRerV3Assets::Pins serveV3Release(LoopbackHub& hub, tessaro::DudevaRerVariant variant,
                                                const std::string& vocab = vocabJson());

}  // namespace testsupport::kokoro
