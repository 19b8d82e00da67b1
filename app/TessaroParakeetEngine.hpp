/*
 * Declares the tessaro-backed speech engine; each of its methods is const and overrides the
 * ParakeetEngine port.
 */
#pragma once

#include "app/ParakeetEngine.hpp"

namespace quenly {

// The speech-engine port over Tessaro's Parakeet model set and batch recogniser.
class TessaroParakeetEngine final : public ParakeetEngine {
public:
    bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                     tessaro::ParakeetEncoderPrecision precision) const override;
    // force and the stop token are passed straight to the model download, whose path is returned.
    std::filesystem::path download(const std::filesystem::path& folder, bool force, AsrModelVersion version,
                                   tessaro::ParakeetEncoderPrecision precision, const ProgressHandler& progress,
                                   std::stop_token stop) const override;
    // Yields an opaque Models handle that only this engine's recognisers accept.
    std::shared_ptr<const Models> loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
                                            const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                            tessaro::ParakeetEncoderPrecision precision,
                                            std::optional<platform::ml::MLComputeUnits> encoderComputeUnits) const override;
    std::shared_ptr<Recognizer> makeRecognizer(const tessaro::ASRConfig& config) const override;
    // The state made here is the only kind this engine's transcribe accepts.
    std::unique_ptr<DecoderState> makeDecoderState(int decoderLayers) const override;
};

}  // namespace quenly
