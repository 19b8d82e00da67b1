/*
 * Implements the speech-engine port by forwarding to the tessaro model and recogniser API. The
 * opaque port types are private subclasses that hold the tessaro value. The recogniser casts
 * incoming port objects back to these subclasses, so it accepts only objects made by this engine.
 * The model version is translated on each call.
 */
#include "app/TessaroParakeetEngine.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <stdexcept>

namespace quenly {

namespace {

tessaro::AsrModelVersion engineVersion(AsrModelVersion version) {
    // Every version other than ultra maps to v3.
    return version == AsrModelVersion::ultra ? tessaro::AsrModelVersion::ultra : tessaro::AsrModelVersion::v3;
}

class EngineModels final : public ParakeetEngine::Models {
public:
    explicit EngineModels(tessaro::AsrModels models) : models(std::move(models)) {}
    // Const, so the set cannot change once it is shared through a const Models pointer.
    const tessaro::AsrModels models;
};

class EngineDecoderState final : public ParakeetEngine::DecoderState {
public:
    // Sized by the given layer count; EngineRecognizer::decoderLayerCount reads that count from
    // the manager.
    explicit EngineDecoderState(int layers) : state(tessaro::TdtDecoderState::make(layers)) {}
    tessaro::TdtDecoderState state;
};

class EngineRecognizer final : public ParakeetEngine::Recognizer {
public:
    explicit EngineRecognizer(const tessaro::ASRConfig& config) : manager_(config) {}

    void loadModels(std::shared_ptr<const ParakeetEngine::Models> models) override {
        // dynamic_cast yields null for a Models object from another engine, and that object is
        // rejected rather than read as the wrong type.
        const auto* engineModels = dynamic_cast<const EngineModels*>(models.get());
        if (!engineModels) throw std::invalid_argument("The model set was not loaded by this engine.");
        manager_.loadModels(engineModels->models);
    }

    // Narrowed to int from the manager's count type.
    int decoderLayerCount() override { return static_cast<int>(manager_.decoderLayerCount()); }

    tessaro::ASRResult transcribe(const std::filesystem::path& file, ParakeetEngine::DecoderState& state,
                                  const std::optional<std::string>& language) override {
        auto* engineState = dynamic_cast<EngineDecoderState*>(&state);
        if (!engineState) throw std::invalid_argument("The decoder state was not made by this engine.");
        // An absent language gives no hint; a present one passes through languageFromRawValue, and
        // an empty result from it also means no hint.
        const auto hint = language ? tessaro::languageFromRawValue(*language) : std::nullopt;
        return manager_.transcribe(file, engineState->state, hint);
    }

private:
    tessaro::AsrManager manager_;
};

}  // namespace

bool TessaroParakeetEngine::modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                                        tessaro::ParakeetEncoderPrecision precision) const {
    return tessaro::AsrModels::modelsExist(folder, engineVersion(version), precision);
}

std::filesystem::path TessaroParakeetEngine::download(const std::filesystem::path& folder, bool force,
                                                      AsrModelVersion version,
                                                      tessaro::ParakeetEncoderPrecision precision,
                                                      const ProgressHandler& progress, std::stop_token stop) const {
    return tessaro::AsrModels::download(folder, force, engineVersion(version), precision, progress,
                                        tessaro::HubTask{std::move(stop)});
}

std::shared_ptr<const ParakeetEngine::Models> TessaroParakeetEngine::loadLocal(
    const std::filesystem::path& folder, AsrModelVersion version,
    const std::optional<platform::ml::MLModelConfiguration>& configuration,
    tessaro::ParakeetEncoderPrecision precision, std::optional<platform::ml::MLComputeUnits> encoderComputeUnits) const {
    // Returned as a shared const Models, the form that loadModels expects back.
    return std::make_shared<const EngineModels>(
        tessaro::AsrModels::loadLocal(folder, engineVersion(version), configuration, precision, encoderComputeUnits));
}

std::shared_ptr<ParakeetEngine::Recognizer> TessaroParakeetEngine::makeRecognizer(
    const tessaro::ASRConfig& config) const {
    return std::make_shared<EngineRecognizer>(config);
}

std::unique_ptr<ParakeetEngine::DecoderState> TessaroParakeetEngine::makeDecoderState(int decoderLayers) const {
    return std::make_unique<EngineDecoderState>(decoderLayers);
}

}  // namespace quenly
