#pragma once

// The services the dictation coordinator drives, as it uses them. The application hands it
// its real components through these (see the comment on each); tests hand it fakes.

#include "app/ParakeetService.hpp"
#include "app/SpeechModel.hpp"
#include "app/TextInsertionService.hpp"
#include "app/TriggerGestures.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quenly {

// Recording of one session at a time (AudioCaptureService). Levels reach the handler on the
// real-time input thread.
class DictationCapture {
public:
    using Session = platform::foundation::Uuid;
    using LevelHandler = std::function<void(float)>;

    virtual ~DictationCapture() = default;

    virtual void setLevelHandler(LevelHandler handler) = 0;
    // The new recording file. May finish late, after the caller stopped waiting.
    virtual platform::runtime::Task<std::filesystem::path> start(Session session, std::uint32_t inputDeviceID,
                                                                 std::optional<std::string> inputDeviceUID) = 0;
    virtual platform::runtime::Task<> pause(Session session) = 0;
    virtual platform::runtime::Task<> resume(Session session) = 0;
    // The finished file; none for an unknown or abandoned session.
    virtual platform::runtime::Task<std::optional<std::filesystem::path>> stop(Session session) = 0;
    // The caller takes the finished file over; a later abandon leaves it alone.
    virtual void claimFinishedFile(Session session) = 0;
    // Discards the session at any stage, its file included; never waits.
    virtual void abandon(Session session) = 0;
    virtual bool hasReceivedAudio() const = 0;
    // The sentence for a failed start (AudioCaptureWorker::userFacingStartError).
    virtual std::string userFacingStartError(std::exception_ptr error) const = 0;
};

// The input side of the device router (AudioDeviceRouter).
class DictationInputDevices {
public:
    struct Device {
        std::string uid;
        std::string name;
    };
    // Why no input device resolves: the routing error's sentence.
    struct RoutingFailure {
        std::string description;
    };

    virtual ~DictationInputDevices() = default;

    // The device the input ranking resolves to among the connected inputs.
    virtual std::optional<Device> resolvedInput() const = 0;
    virtual std::variant<std::uint32_t, RoutingFailure> resolvedInputDeviceID() = 0;
    // Reads the devices again; returns at once.
    virtual void refresh() = 0;
};

// The trigger-key monitor (ModifierMacroMonitor): the coordinator installs the callbacks.
class DictationTriggerKeys {
public:
    virtual ~DictationTriggerKeys() = default;

    virtual TriggerCallbacks& callbacks() = 0;
    virtual void refreshEventTap() = 0;
    virtual void stop() = 0;
};

// Delivery of text to other applications (TextInsertionService).
class DictationInsertion {
public:
    virtual ~DictationInsertion() = default;

    virtual std::optional<InsertionTarget> captureTarget() = 0;
    virtual platform::runtime::Task<InsertionOutcome> insert(std::string text,
                                                             std::optional<InsertionTarget> target) = 0;
    virtual bool copyToClipboard(std::string_view text) = 0;
};

// The speech-engine bridge (ParakeetService).
class DictationSpeechEngine {
public:
    // Called on any thread.
    using StageHandler = std::function<void(const ModelPreparationStage&)>;

    virtual ~DictationSpeechEngine() = default;

    // Returns once the model is loaded.
    virtual platform::runtime::Task<> prepare(SpeechModel model, StageHandler onProgress) = 0;
    virtual platform::runtime::Task<ParakeetTranscript> transcribe(std::filesystem::path fileURL, SpeechModel model) = 0;
    // At termination: work in flight ends at once, and nothing is prepared afterwards.
    virtual void stop() = 0;
};

}  // namespace quenly
