/*
 * Adapts the real capture service, device router, text insertion service, speech service and
 * modifier monitor to the coordinator's abstract interfaces. Each adapter holds a shared_ptr to
 * its component, which keeps that component alive for as long as the adapter exists. Every method
 * forwards to the component, except the router adapter, which selects the input direction. Because
 * the classes are final and hold only the pointer, the coordinator depends on the interfaces
 * alone, and tests can replace these adapters with fakes.
 */
#pragma once

#include "app/AudioCaptureService.hpp"
#include "app/AudioDeviceRouter.hpp"
#include "app/DictationServices.hpp"
#include "app/ModifierMacroMonitor.hpp"
#include "app/ParakeetService.hpp"
#include "app/TextInsertionService.hpp"

#include <memory>

namespace quenly {

// The application's real components as the dictation coordinator drives them.

class CaptureServiceAdapter final : public DictationCapture {
public:
    // The pointer is not checked; every method dereferences it, so a null service makes any later
    // call fail.
    explicit CaptureServiceAdapter(std::shared_ptr<AudioCaptureService> service) : service_(std::move(service)) {}

    void setLevelHandler(LevelHandler handler) override;
    platform::runtime::Task<std::filesystem::path> start(Session session, std::uint32_t inputDeviceID,
                                                         std::optional<std::string> inputDeviceUID) override;
    platform::runtime::Task<> pause(Session session) override;
    platform::runtime::Task<> resume(Session session) override;
    platform::runtime::Task<std::optional<std::filesystem::path>> stop(Session session) override;
    void claimFinishedFile(Session session) override;
    void abandon(Session session) override;
    bool hasReceivedAudio() const override;
    std::string userFacingStartError(std::exception_ptr error) const override;

private:
    // Shared with whoever else holds the service; the adapter never resets or replaces it.
    std::shared_ptr<AudioCaptureService> service_;
};

// Exposes only AudioDeviceDirection::input of the router; output routing stays out of the
// coordinator's reach.
class DeviceRouterAdapter final : public DictationInputDevices {
public:
    explicit DeviceRouterAdapter(std::shared_ptr<AudioDeviceRouter> router) : router_(std::move(router)) {}

    std::optional<Device> resolvedInput() const override;
    std::variant<std::uint32_t, RoutingFailure> resolvedInputDeviceID() override;
    void refresh() override;

private:
    std::shared_ptr<AudioDeviceRouter> router_;
};

class InsertionServiceAdapter final : public DictationInsertion {
public:
    explicit InsertionServiceAdapter(std::shared_ptr<TextInsertionService> service) : service_(std::move(service)) {}

    std::optional<InsertionTarget> captureTarget() override;
    platform::runtime::Task<InsertionOutcome> insert(std::string text, std::optional<InsertionTarget> target) override;
    bool copyToClipboard(std::string_view text) override;

private:
    std::shared_ptr<TextInsertionService> service_;
};

// Model and progress handler pass through unchanged; the handler may be invoked on any thread, as
// the interface states.
class ParakeetServiceAdapter final : public DictationSpeechEngine {
public:
    explicit ParakeetServiceAdapter(std::shared_ptr<ParakeetService> service) : service_(std::move(service)) {}

    platform::runtime::Task<> prepare(SpeechModel model, StageHandler onProgress) override;
    platform::runtime::Task<ParakeetTranscript> transcribe(std::filesystem::path fileURL, SpeechModel model) override;
    void stop() override;

private:
    std::shared_ptr<ParakeetService> service_;
};

// Wraps the monitor itself instead of holding separate callbacks, so handlers the coordinator
// installs go straight onto the monitor.
class MacroMonitorAdapter final : public DictationTriggerKeys {
public:
    explicit MacroMonitorAdapter(std::shared_ptr<ModifierMacroMonitor> monitor) : monitor_(std::move(monitor)) {}

    // Returns the monitor as a TriggerCallbacks reference, which stays valid only while this
    // adapter keeps its pointer.
    TriggerCallbacks& callbacks() override { return *monitor_; }
    void refreshEventTap() override { monitor_->refreshEventTap(); }
    // Forwarded as is; the adapter keeps its pointer after stopping, so refreshEventTap can still
    // be called.
    void stop() override { monitor_->stop(); }

private:
    std::shared_ptr<ModifierMacroMonitor> monitor_;
};

}  // namespace quenly
