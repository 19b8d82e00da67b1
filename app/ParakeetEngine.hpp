#pragma once

#include "app/SpeechModel.hpp"
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quenly {

// What the speech-engine bridge needs of the engine's batch recogniser and its model set.
// Every call blocks; the bridge makes them on worker threads.
class ParakeetEngine {
public:
    // A loaded model set, handed from loading to a recogniser.
    class Models {
    public:
        virtual ~Models() = default;
    };

    // The decoder's recurrent state for one transcription.
    class DecoderState {
    public:
        virtual ~DecoderState() = default;
    };

    // A batch recogniser; it runs one call at a time.
    class Recognizer {
    public:
        virtual ~Recognizer() = default;
        virtual void loadModels(std::shared_ptr<const Models> models) = 0;
        virtual int decoderLayerCount() = 0;
        virtual tessaro::ASRResult transcribe(const std::filesystem::path& file, DecoderState& state,
                                              const std::optional<std::string>& language) = 0;
    };

    // Called on the engine's download threads.
    using ProgressHandler = std::function<void(const tessaro::DownloadProgress&)>;

    virtual ~ParakeetEngine() = default;

    virtual bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                             tessaro::ParakeetEncoderPrecision precision) const = 0;
    // An empty handler reports nothing. Returns the folder the set was stored in.
    virtual std::filesystem::path download(const std::filesystem::path& folder, bool force, AsrModelVersion version,
                                           tessaro::ParakeetEncoderPrecision precision,
                                           const ProgressHandler& progress, std::stop_token stop) const = 0;
    virtual std::shared_ptr<const Models> loadLocal(
        const std::filesystem::path& folder, AsrModelVersion version,
        const std::optional<platform::ml::MLModelConfiguration>& configuration,
        tessaro::ParakeetEncoderPrecision precision,
        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits) const = 0;
    // A recogniser without models.
    virtual std::shared_ptr<Recognizer> makeRecognizer(const tessaro::ASRConfig& config) const = 0;
    // A fresh, zeroed state.
    virtual std::unique_ptr<DecoderState> makeDecoderState(int decoderLayers) const = 0;
};

}  // namespace quenly
