/*
 * Streams audio through a block-based enhancement model. The constructor checks that the model's
 * 'mic' and 'ref' inputs each hold exactly samplesPerCall samples, and pairs every in_<name> input
 * with an out_<name> output as recurrent state. enhance appends both channels to pending buffers
 * and runs as many whole model calls as fit. Each call's out_ states feed the next call's in_
 * states, and its 'enhanced' output goes through emit, which drops the first outputDelay samples
 * of a clip and counts the rest. flush pads the tail with zeros, runs the remaining calls and
 * trims the output to the number of samples taken in. Every public call runs through exclusive,
 * which holds the operation gate.
 */
#include "engine/Enhancement/LocalVQE/LocalVqeStream.hpp"

#include "engine/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <functional>
#include <numeric>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

// Called at the gate, before each model call and after each prediction, so a long enhance can stop
// between blocks.
void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Returns null both when the input is absent and when it is not a multi-array, so the constructor
// can reject both cases with one check.
const platform::ml::MLMultiArrayConstraint* arrayInput(const platform::ml::MLModelDescription& description,
                                                       const std::string& name) {
    const auto found = description.inputDescriptionsByName.find(name);
    if (found == description.inputDescriptionsByName.end() || !found->second.multiArrayConstraint) return nullptr;
    return &*found->second.multiArrayConstraint;
}

// The first `count` values, zeros past the array's end.
std::vector<float> floats(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count), 0.0f);
    const std::int64_t available = std::min(count, array.count());
    // Dense float32 storage is copied in one step; any other type or layout is read element by
    // element through value(i). For example, count 512 from a 480-element array copies 480 values
    // and leaves the last 32 at zero.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
        std::copy_n(array.storage<float>().begin(), available, values.begin());
        return values;
    }
    for (std::int64_t i = 0; i < available; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Writes array.count() values, so the block must hold at least that many. runCall passes
// samplesPerCall values, which the constructor made equal to the input's element count.
void fill(MLMultiArray& array, std::span<const float> block) {
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, block[static_cast<std::size_t>(i)]);
}

}  // namespace

// Rejects the model with modelLoadingFailed before any state is built, so a constructed stream
// always has both audio inputs, a matching block size and at least one state pair.
LocalVqeStream::LocalVqeStream(std::shared_ptr<platform::ml::MLModel> model, std::int64_t samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    const auto& description = model_->modelDescription();
    const auto* mic = arrayInput(description, "mic");
    const auto* ref = arrayInput(description, "ref");
    if (!mic || !ref) throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    // A block of no samples would never consume anything.
    if (samplesPerCall_ < 1) {
        throw LocalVqeError::modelLoadingFailed("samples per call must be at least 1, got " +
                                                std::to_string(samplesPerCall_));
    }
    // The product of the mic shape's dimensions is its element count; for example, shape [1, 1,
    // 512] gives 512. That count must equal samplesPerCall, and ref must have the identical shape,
    // so one block of each channel fills both inputs.
    const std::int64_t product =
        std::accumulate(mic->shape.begin(), mic->shape.end(), std::int64_t{1}, std::multiplies<>());
    if (product != samplesPerCall_ || ref->shape != mic->shape) {
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(product) +
                                                " samples per call, expected " + std::to_string(samplesPerCall_));
    }
    // The two input arrays are allocated once and refilled by every call rather than created per
    // block.
    micInput_ = MLMultiArray::make(mic->shape, MLMultiArrayDataType::float32);
    refInput_ = MLMultiArray::make(ref->shape, MLMultiArrayDataType::float32);
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        // Only multi-array inputs named in_<name> count as state. The matching out_<name> output
        // must exist, or the state could not be carried from one call to the next.
        if (name.rfind("in_", 0) != 0 || !feature.multiArrayConstraint) continue;
        const std::string state = name.substr(3);
        if (!description.outputDescriptionsByName.contains("out_" + state)) {
            throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
        }
        stateNames_.push_back(state);
        stateShapes_[state] = feature.multiArrayConstraint->shape;
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    // Gives a fixed, name-ordered sequence for feeding and reading states.
    std::sort(stateNames_.begin(), stateNames_.end());
    // Creates an array of each state's declared shape so the first call has its in_ inputs.
    zeroStates();
}

// Runs work while hold keeps the gate; hold's destructor releases it on return or throw.
// Cancellation seen while waiting, or right after acquiring, throws before the try block and
// leaves the clip as it was. Any exception from work itself clears the clip before it propagates,
// so the next call never sees half-consumed buffers or states.
template <class Work>
auto LocalVqeStream::exclusive(std::stop_token stop, Work&& work) {
    OperationGateHold hold(gate_, stop);
    checkCancelled(stop);
    try {
        return work();
    } catch (...) {
        clearClip();
        throw;
    }
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
    // Checked before taking the gate, so mismatched lengths throw without waiting and without
    // ending the clip.
    if (mic.size() != reference.size()) throw LocalVqeError::lengthMismatch(mic.size(), reference.size());
    return exclusive(stop, [&] { return enhanceExclusive(mic, reference, stop); });
}

std::vector<float> LocalVqeStream::flush(std::stop_token stop) {
    return exclusive(stop, [&] { return flushExclusive(stop); });
}

void LocalVqeStream::reset(std::stop_token stop) {
    // Wiping under the gate means reset waits for a running enhance or flush instead of clearing
    // its buffers mid-call.
    exclusive(stop, [&] { clearClip(); });
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    std::stop_token stop) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += static_cast<std::int64_t>(mic.size());
    // Only whole blocks run. With samplesPerCall 512 and 1300 pending samples, 2 calls consume
    // 1024 samples, and 276 stay pending for the next enhance or flush.
    const std::size_t calls = pendingMic_.size() / static_cast<std::size_t>(samplesPerCall_);
    auto output = runCalls(calls, stop);
    // The erase comes after runCalls because runCall reads the pending buffers by offset from
    // their start.
    const auto consumed = static_cast<std::ptrdiff_t>(calls * static_cast<std::size_t>(samplesPerCall_));
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + consumed);
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + consumed);
    return emit(std::move(output));
}

std::vector<float> LocalVqeStream::flushExclusive(std::stop_token stop) {
    // Input samples not yet returned to the caller, counted since the clip began.
    const std::int64_t owed = samplesIn_ - samplesOut_;
    // Nothing is owed, so the clip simply ends.
    if (owed < 1) {
        clearClip();
        return {};
    }
    const auto pending = static_cast<std::int64_t>(pendingMic_.size());
    // Rounds the pending samples plus outputDelay up to whole blocks, so the extra zeros push the
    // delayed tail out. Trace: after enhance on 1300 samples, 768 samples are emitted and 276 are
    // pending, so owed is 532. Then target = (276 + 256 + 511) / 512 * 512 = 1024, and 2 calls
    // yield 1024 samples.
    const std::int64_t target = (pending + outputDelay + samplesPerCall_ - 1) / samplesPerCall_ * samplesPerCall_;
    pendingMic_.resize(static_cast<std::size_t>(target), 0.0f);
    pendingRef_.resize(static_cast<std::size_t>(target), 0.0f);
    auto kept = emit(runCalls(static_cast<std::size_t>(target / samplesPerCall_), stop));
    // Cuts the padding's output so the clip's total output equals its input. In the example, 1024
    // is trimmed to 532, and 768 + 532 = 1300.
    if (static_cast<std::int64_t>(kept.size()) > owed) kept.resize(static_cast<std::size_t>(owed));
    // A flush ends the clip: the next enhance starts with new states and a full outputDelay to
    // drop.
    clearClip();
    return kept;
}

std::vector<float> LocalVqeStream::runCalls(std::size_t count, std::stop_token stop) {
    std::vector<float> output;
    output.reserve(count * static_cast<std::size_t>(samplesPerCall_));
    for (std::size_t call = 0; call < count; ++call) {
        // Call number n reads samples n * samplesPerCall onward of the pending buffers, which the
        // caller erases only afterwards.
        const auto block = runCall(call * static_cast<std::size_t>(samplesPerCall_), stop);
        output.insert(output.end(), block.begin(), block.end());
    }
    return output;
}

std::vector<float> LocalVqeStream::runCall(std::size_t offset, std::stop_token stop) {
    checkCancelled(stop);
    // States are empty after clearClip, so the first call of each clip recreates them here.
    if (states_.empty()) zeroStates();
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    fill(*micInput_, std::span<const float>(pendingMic_).subspan(offset, block));
    fill(*refInput_, std::span<const float>(pendingRef_).subspan(offset, block));
    // The feature map shares micInput_ and refInput_ with the stream; it holds pointers, not
    // copies.
    std::map<std::string, std::shared_ptr<MLMultiArray>> features{{"mic", micInput_}, {"ref", refInput_}};
    for (const auto& name : stateNames_) {
        const auto state = states_.find(name);
        if (state != states_.end()) features["in_" + name] = state->second;
    }
    std::shared_ptr<platform::ml::MLFeatureProvider> outputs;
    // CancellationError passes through unchanged. Any other exception becomes
    // modelProcessingFailed, unless the token fired meanwhile, in which case cancellation is
    // reported instead.
    try {
        const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(features));
        outputs = compatPrediction(*model_, inputs, {});
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        checkCancelled(stop);
        throw LocalVqeError::modelProcessingFailed(error.what());
    }
    // Checked again after the prediction, so a cancelled call's outputs are discarded and the
    // states do not advance.
    checkCancelled(stop);
    for (const auto& name : stateNames_) {
        const auto value = outputs->featureValue("out_" + name);
        if (!value || !value->multiArrayValue()) {
            throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        }
        // Each out_ state replaces the stored state and becomes the next call's in_ input.
        states_[name] = value->multiArrayValue();
    }
    const auto enhanced = outputs->featureValue("enhanced");
    if (!enhanced || !enhanced->multiArrayValue()) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    // Always reads samplesPerCall values, zero-padded if the output is shorter, so each call
    // contributes exactly one block.
    return floats(*enhanced->multiArrayValue(), samplesPerCall_);
}

// Drops the model's delay from the start of a clip, even across several runs. If the first run
// yields only 200 samples, all 200 are dropped and 56 remain to drop from the next run.
// samplesOut_ counts only the kept samples, which flush uses to work out what is still owed.
std::vector<float> LocalVqeStream::emit(std::vector<float> run) {
    if (leadingSamplesToDrop_ > 0) {
        const std::int64_t dropped = std::min(static_cast<std::int64_t>(run.size()), leadingSamplesToDrop_);
        run.erase(run.begin(), run.begin() + dropped);
        leadingSamplesToDrop_ -= dropped;
    }
    samplesOut_ += static_cast<std::int64_t>(run.size());
    return run;
}

// Returns to the start of a clip. States are dropped and later recreated by runCall, buffers and
// counters are emptied, and the full delay is due again. The model, input arrays and state names
// and shapes stay.
void LocalVqeStream::clearClip() {
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = outputDelay;
}

// Only names with a recorded shape get an array; the constructor records a shape for every name it
// adds.
void LocalVqeStream::zeroStates() {
    for (const auto& name : stateNames_) {
        const auto shape = stateShapes_.find(name);
        if (shape != stateShapes_.end()) states_[name] = MLMultiArray::make(shape->second, MLMultiArrayDataType::float32);
    }
}

}  // namespace tessaro
