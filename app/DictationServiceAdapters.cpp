/*
 * Thin forwarders from the coordinator's service interfaces to the application's shared
 * components. Almost every method passes its arguments straight to the wrapped object and returns
 * its result unchanged. Two methods do more work: resolvedInput applies the input ranking to the
 * connected inputs, and resolvedInputDeviceID turns a routing error into a user-facing sentence.
 * Both of those sentences come from the capture worker's static start-error text rather than from
 * any instance.
 */
#include "app/DictationServiceAdapters.hpp"

#include "app/AudioCaptureWorker.hpp"

namespace quenly {

using platform::runtime::Task;

void CaptureServiceAdapter::setLevelHandler(LevelHandler handler) { service_->setLevelHandler(std::move(handler)); }

Task<std::filesystem::path> CaptureServiceAdapter::start(Session session, std::uint32_t inputDeviceID,
                                                         std::optional<std::string> inputDeviceUID) {
    return service_->start(session, inputDeviceID, std::move(inputDeviceUID));
}

Task<> CaptureServiceAdapter::pause(Session session) { return service_->pause(session); }

Task<> CaptureServiceAdapter::resume(Session session) { return service_->resume(session); }

Task<std::optional<std::filesystem::path>> CaptureServiceAdapter::stop(Session session) {
    return service_->stop(session);
}

void CaptureServiceAdapter::claimFinishedFile(Session session) { service_->claimFinishedFile(session); }

void CaptureServiceAdapter::abandon(Session session) { service_->abandon(session); }

bool CaptureServiceAdapter::hasReceivedAudio() const { return service_->hasReceivedAudio(); }

// Static call on AudioCaptureWorker, so the wrapped service is not involved and this works
// whatever state the service is in.
std::string CaptureServiceAdapter::userFacingStartError(std::exception_ptr error) const {
    return AudioCaptureWorker::userFacingStartError(std::move(error));
}

// The ranking is applied to the inputs connected at this moment; a resolution of any kind other
// than device gives nothing, and only the chosen device's uid and name are copied out.
std::optional<DictationInputDevices::Device> DeviceRouterAdapter::resolvedInput() const {
    const auto resolution = router_->ranking(AudioDeviceDirection::input)
                                .resolve(router_->connected(AudioDeviceDirection::input));
    if (resolution.kind != AudioDeviceResolution::Kind::device) return std::nullopt;
    return Device{resolution.chosen.uid, resolution.chosen.name};
}

// A routing error is wrapped in an exception_ptr so the same sentence builder used for a failed
// capture start describes it; the device ID is passed through untouched.
std::variant<std::uint32_t, DictationInputDevices::RoutingFailure> DeviceRouterAdapter::resolvedInputDeviceID() {
    const auto result = router_->resolvedDeviceID(AudioDeviceDirection::input);
    if (const auto* failure = std::get_if<AudioRoutingError>(&result)) {
        return RoutingFailure{AudioCaptureWorker::userFacingStartError(std::make_exception_ptr(*failure))};
    }
    return std::get<std::uint32_t>(result);
}

void DeviceRouterAdapter::refresh() { router_->refresh(); }

std::optional<InsertionTarget> InsertionServiceAdapter::captureTarget() { return service_->captureTarget(); }

Task<InsertionOutcome> InsertionServiceAdapter::insert(std::string text, std::optional<InsertionTarget> target) {
    return service_->insert(std::move(text), target);
}

bool InsertionServiceAdapter::copyToClipboard(std::string_view text) { return service_->copyToClipboard(text); }

Task<> ParakeetServiceAdapter::prepare(SpeechModel model, StageHandler onProgress) {
    return service_->prepare(model, std::move(onProgress));
}

Task<ParakeetTranscript> ParakeetServiceAdapter::transcribe(std::filesystem::path fileURL, SpeechModel model) {
    return service_->transcribe(std::move(fileURL), model);
}

void ParakeetServiceAdapter::stop() { service_->stop(); }

}  // namespace quenly
