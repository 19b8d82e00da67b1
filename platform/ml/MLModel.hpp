#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModelBackend.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLState.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ml {

// What the runtime keeps between predictions made with one options object
// that carries output backings (such predictions run one at a time, as they
// write the same arrays): the copies of inputs that share storage with a
// backing, the record of outputs and the result, each reused once nothing
// else holds it. A copy of the options starts with an empty one.
class MLPredictionWorkspace {
public:
    MLPredictionWorkspace();
    MLPredictionWorkspace(const MLPredictionWorkspace&);
    MLPredictionWorkspace(MLPredictionWorkspace&&) noexcept;
    MLPredictionWorkspace& operator=(const MLPredictionWorkspace&);
    MLPredictionWorkspace& operator=(MLPredictionWorkspace&&) noexcept;
    ~MLPredictionWorkspace();

private:
    friend class MLModel;
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

struct MLPredictionOptions {
    // Caller-owned arrays the model writes its outputs into, by output name. A
    // backing may be an array that is also passed as an input: every input is
    // read before any output is written.
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
    mutable MLPredictionWorkspace workspace;
};

// A loaded model. Every recogniser, diarizer and synthesiser runs its networks
// through this interface, whichever backend executes them.
//
// - load: a compiled bundle folder ("Name.mlmodelc") holding "coremldata.bin";
//   the backend is chosen by what the folder holds. A multi-function bundle
//   loads the function named in the configuration (or its default one).
// - compileModel: turns a package folder ("Name.mlpackage") into a bundle in a
//   new temporary folder and returns the bundle's path; the caller may move it.
// - prediction: checks the inputs against the description (presence, data type,
//   shape), runs the model and returns every declared output. Output arrays are
//   the model's or the caller's backings, never copies, so they can be handed
//   straight back as the next prediction's inputs. Safe to call from several
//   threads at once on one model; predictions given one options object with
//   output backings run one at a time. With such options a prediction in steady
//   state allocates nothing of its own, provided the previous result is released.
// - makeState / prediction with a state: stateful models keep their buffers in
//   an MLState between predictions; predictions sharing one state run one at a time.
//
// All failures are MLError.
class MLModel {
public:
    static std::shared_ptr<MLModel> load(const std::filesystem::path& bundle,
                                         const MLModelConfiguration& configuration = {});
    static std::filesystem::path compileModel(const std::filesystem::path& package);

    const MLModelDescription& modelDescription() const { return program_->description(); }
    const MLModelConfiguration& configuration() const { return configuration_; }

    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                  const MLPredictionOptions& options = {}) const;
    // One stateless prediction per provider, in order; output backings do not
    // apply to batches (one array cannot hold several results).
    std::vector<std::shared_ptr<MLFeatureProvider>> predictions(
        const std::vector<std::shared_ptr<const MLFeatureProvider>>& batch) const;

    std::shared_ptr<MLState> makeState() const;

private:
    MLModel(std::unique_ptr<MLModelProgram> program, MLModelConfiguration configuration);

    std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& input, MLState* state,
                                           const MLPredictionOptions& options) const;
    MLPredictionWorkspace::Buffers& workspaceBuffers(const MLPredictionOptions& options) const;

    std::unique_ptr<MLModelProgram> program_;
    MLModelConfiguration configuration_;
};

}  // namespace platform::ml
