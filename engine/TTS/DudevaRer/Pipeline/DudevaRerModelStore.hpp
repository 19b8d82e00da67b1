#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerVocab.hpp"
#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2P.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerComputeUnits.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSampleSink.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerStageModels.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesisResult.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerVoicePack.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerVersion.hpp"
#include "platform/runtime/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace tessaro {

class DudevaRerV3Pipeline;
class FrenchG2P;
class JapaneseG2P;
class MandarinG2pwModel;

// What the Kokoro engine loads from disk for one language variant: the models
// of one generation, the vocabulary, the voice packs and the variant's text
// front end. One load runs at a time, on a worker of its own, and every caller
// arriving meanwhile shares its outcome. The mutex guards the fields only and
// is never held across a download, a build or the load, so `cleanup` reaches a
// load in progress; `synthesizeV3` alone holds it throughout, which serialises
// ANE-v3 synthesis through one store. Models, the pipeline and the Japanese and
// French front ends are handed out shared, the rest as copies, so `cleanup`
// never pulls anything from under a caller.
class DudevaRerModelStore final : public DudevaRerStageModels {
public:
    using Pins = DudevaRerV3Pins;

    // `directory` holds the model folders (none: the synthesis cache's "Models");
    // `clock` times the Spanish lexicon's retry (none: the system clock). No input or output.
    DudevaRerModelStore(std::optional<std::filesystem::path> directory, DudevaRerComputeUnits computeUnits,
                        DudevaRerVariant variant, DudevaRerVersion version,
                        std::shared_ptr<const platform::runtime::Clock> clock = nullptr, Pins pins = {});
    ~DudevaRerModelStore() override;
    DudevaRerModelStore(const DudevaRerModelStore&) = delete;
    DudevaRerModelStore& operator=(const DudevaRerModelStore&) = delete;

    // Blocks until loaded. A failed load keeps nothing and the next call starts
    // afresh; a load that `cleanup` stops before its commit fails with CancellationError.
    void loadIfNeeded();

    // Holds the store for the whole run. Throws modelNotLoaded("ANE-v3") before
    // a v3 load, the pipeline's errors unchanged, or CancellationError. With
    // a `sink` the samples go there and the result's are empty.
    DudevaRerSynthesisResult synthesizeV3(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                          std::span<const float> styleTimbre, float speed, std::stop_token stop = {},
                                          DudevaRerSampleSink* sink = nullptr);

    std::shared_ptr<const platform::ml::MLModel> model(DudevaRerStage stage) const override;
    DudevaRerVocab vocabulary() const;
    // Cached by exact name; fetched and loaded once the store knows its model folder.
    DudevaRerVoicePack voicePack(const std::string& name, std::stop_token stop = {});
    bool isLoaded() const;
    DudevaRerVersion version() const { return version_; }

    // The text front ends: each built on first request from the assets the
    // downloads place, kept until `cleanup`, refused on a store of another variant.
    MandarinG2P mandarinG2PPipeline(std::stop_token stop = {});
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline(std::stop_token stop = {});
    std::shared_ptr<FrenchG2P> frenchG2PPipeline(std::stop_token stop = {});
    // Never fails: without its file the empty lexicon, and no new attempt for 300 s.
    DudevaRerLexicon spanishLexicon(std::stop_token stop = {});
    // Kept for the Mandarin pipelines built later and put into the one held; survives `cleanup`.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    // Stops a load in progress and drops everything loaded but the custom Mandarin lexicon.
    void cleanup();

    // The pipeline's per-model milliseconds folded into the stage fields.
    static DudevaRerStageTimings stageTimings(const std::map<std::string, double>& pipelineTimings);

private:
    void loadModels(std::stop_token stop);
    void loadLegacyModels(std::stop_token stop);
    void loadV3Models(std::stop_token stop);
    bool isLoadedLocked() const;
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory,
                                                          std::stop_token stop);
    // Keeps a result built outside the lock unless `cleanup` ran since `generation`.
    void keepUnlessCleanedUp(std::uint64_t generation, const std::function<void()>& store);

    const AppLogger logger_;
    const DudevaRerVersion version_;
    const std::optional<std::filesystem::path> directory_;
    const DudevaRerComputeUnits computeUnits_;
    const DudevaRerVariant variant_;
    const std::shared_ptr<const platform::runtime::Clock> clock_;
    const Pins pins_;

    mutable std::mutex mutex_;
    std::shared_ptr<DudevaRerV3Pipeline> v3Pipeline_;
    std::optional<std::shared_future<void>> loadingTask_;
    std::stop_source loadStop_;
    std::map<DudevaRerStage, std::shared_ptr<const platform::ml::MLModel>> models_;
    std::optional<DudevaRerVocab> vocab_;
    std::map<std::string, DudevaRerVoicePack> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::optional<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::optional<DudevaRerLexicon> spanishLexiconCache_;
    std::optional<double> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    std::uint64_t generation_ = 0;  // counts cleanups
};

}  // namespace tessaro
