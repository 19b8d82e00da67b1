#pragma once

#include "engine/Enhancement/LocalVQE/OperationGate.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// Runs a LocalVQE model over audio that arrives in pieces: buffers whole
// model calls, threads the recurrent states, drops the model's 256-sample
// output delay and pushes the rest out on flush. Output sample k is the
// enhanced input sample k. Operations hold a first-come gate; any failure
// inside one ends the clip. Errors are LocalVqeError or CancellationError.
class LocalVqeStream {
public:
    static constexpr std::int64_t outputDelay = 256;

    // modelLoadingFailed when the model's inputs, outputs or block size do not fit.
    LocalVqeStream(std::shared_ptr<platform::ml::MLModel> model, std::int64_t samplesPerCall);

    std::int64_t samplesPerCall() const { return samplesPerCall_; }
    std::int64_t stateCount() const { return static_cast<std::int64_t>(stateNames_.size()); }

    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               std::stop_token stop = {});
    std::vector<float> flush(std::stop_token stop = {});
    void reset(std::stop_token stop = {});

private:
    template <class Work>
    auto exclusive(std::stop_token stop, Work&& work);
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        std::stop_token stop);
    std::vector<float> flushExclusive(std::stop_token stop);
    std::vector<float> runCalls(std::size_t count, std::stop_token stop);
    std::vector<float> runCall(std::size_t offset, std::stop_token stop);
    std::vector<float> emit(std::vector<float> run);
    void clearClip();
    void zeroStates();

    std::shared_ptr<platform::ml::MLModel> model_;
    const std::int64_t samplesPerCall_;
    std::shared_ptr<platform::ml::MLMultiArray> micInput_;
    std::shared_ptr<platform::ml::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, platform::ml::MLShape> stateShapes_;
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = outputDelay;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;
    OperationGate gate_;
};

}  // namespace tessaro
