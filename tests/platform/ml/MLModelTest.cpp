/*
 * Exercises the model loading and prediction layer through scripted bundles. Small model classes
 * are registered by name; a bundle naming one is written to a temporary folder, and MLModel::load
 * finds a backend for it and runs the class's predict. The tests cover descriptions,
 * caller-supplied output backings (including backings that alias inputs), state kept between
 * predictions, input checks against declared shapes and types, batches, threads, multi-function
 * bundles, package compilation and the error codes for bad bundles. A throwing backend shows how
 * standard exceptions from a backend come out as MLError.
 */
#include "platform/ml/MLModel.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include "platform/foundation/Environment.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace platform::ml;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

// Fetches a named multi-array feature and throws runtime_error when it is absent or not a
// multi-array, so a missing feature fails the test instead of dereferencing null; the models also
// use it to read their inputs.
const MLMultiArray& output(const MLFeatureProvider& provider, const std::string& name) {
    auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("missing output " + name);
    return *value->multiArrayValue();
}

// Like a prediction network step: h_out is h_in reversed plus the token plus an
// offset, so an implementation that writes h_out while still reading h_in (an
// aliased backing) gives a visibly wrong result.
class ReversingModel : public ScriptedModel {
public:
    // The offset comes from the bundle's scripted parameters, with 0 when none is given; the
    // multi-function test uses 1 and 100 to tell its two functions apart.
    explicit ReversingModel(const ScriptedParameters& parameters) : offset_(parameters.number("offset", 0)) {
        description_.inputDescriptionsByName = {{"h_in", multiArrayFeature("h_in", f32, {1, 1, 8})},
                                                {"token", multiArrayFeature("token", i32, {1})}};
        description_.outputDescriptionsByName = {{"h_out", multiArrayFeature("h_out", f32, {1, 1, 8})},
                                                 {"decoder", multiArrayFeature("decoder", f32, {1, 8, 1})}};
        description_.metadata = {{"hidden_size", "8"}};
    }

    // Writing h_out[i] needs h_in[7 - i], so if h_out and h_in shared memory, the later indices
    // would read values already overwritten. The backing tests expect correct values, which only
    // hold if predict never sees the two as the same memory. For h_in = 0..7, token 10 and offset
    // 0.5: h_out[0] = 7 + 10 + 0.5 = 17.5, h_out[7] = 0 + 10.5, and decoder[3] = 3 * 2 = 6.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& hidden = output(inputs, "h_in");
        const double token = output(inputs, "token").value(0);
        MLMultiArray& next = outputs.array("h_out", {1, 1, 8});
        MLMultiArray& decoder = outputs.array("decoder", {1, 8, 1});
        for (std::int64_t index = 0; index < 8; ++index) {
            next.setValue(index, hidden.value(7 - index) + token + offset_);
            decoder.setValue(index, hidden.value(index) * 2);
        }
    }

private:
    double offset_;
};

// Adds its input to a state buffer and returns the running total.
class AccumulatingModel : public ScriptedModel {
public:
    AccumulatingModel() {
        description_.inputDescriptionsByName = {{"x", multiArrayFeature("x", f32, {4})}};
        description_.outputDescriptionsByName = {{"total", multiArrayFeature("total", f32, {4})}};
        description_.stateDescriptionsByName = {{"acc", multiArrayFeature("acc", f32, {4})}};
    }

    // The state is dereferenced without a check, so this model needs one; the test that predicts
    // without a state expects missingInput rather than a call with a null state.
    void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const override {
        MLMultiArray& accumulator = state->buffer("acc");
        MLMultiArray& total = outputs.array("total", {4});
        for (std::int64_t index = 0; index < 4; ++index) {
            // Each element adds x into acc and copies the new sum to total, so with x = 1..4 one
            // step leaves acc[3] at 4 and two steps at 8.
            accumulator.setValue(index, accumulator.value(index) + output(inputs, "x").value(index));
            total.setValue(index, accumulator.value(index));
        }
    }
};

// Takes audio of flexible length and reports it; the output shape follows the input.
class LengthModel : public ScriptedModel {
public:
    LengthModel() {
        MLFeatureDescription audio = multiArrayFeature("audio", f32, {1, 4});
        // The first dimension may only be 1 and the second 1 to 16, so {1, 1} and {1, 16} pass
        // while {1, 17}, {2, 4} and a rank-1 shape are refused.
        audio.multiArrayConstraint->sizeRanges = {{1, 1}, {1, 16}};
        MLFeatureDescription echo = multiArrayFeature("echo", f32, {1, 4});
        echo.multiArrayConstraint->sizeRanges = {{1, 1}, {1, 16}};
        MLFeatureDescription mode = multiArrayFeature("mode", i32, {1});
        // mode may only have shape {1} or {2}, and as an optional input it may be left out
        // entirely.
        mode.multiArrayConstraint->enumeratedShapes = {{1}, {2}};
        mode.isOptional = true;
        description_.inputDescriptionsByName = {{"audio", audio}, {"mode", mode}};
        description_.outputDescriptionsByName = {{"length", multiArrayFeature("length", i32, {1})}, {"echo", echo}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& audio = output(inputs, "audio");
        // length is the element count, not the last dimension; with the first dimension fixed at 1
        // the two agree, e.g. {1, 3} gives 3.
        outputs.array("length", {1}).setValue(0, static_cast<double>(audio.count()));
        // echo takes the input's actual shape rather than the declared {1, 4}, so a flexible
        // output's shape can be checked.
        MLMultiArray& echo = outputs.array("echo", audio.shape());
        for (std::int64_t index = 0; index < audio.count(); ++index) echo.setValue(index, audio.value(index));
    }
};

// Declares a multi-array input without saying what it holds.
class UnconstrainedModel : public ScriptedModel {
public:
    // The description has a name but no multi-array constraint, and loading such a bundle is
    // expected to fail with invalidBundle.
    UnconstrainedModel() {
        MLFeatureDescription x;
        x.name = "x";
        description_.inputDescriptionsByName = {{"x", x}};
    }

    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs&) const override {}
};

// Maps the names written into bundles to factories for the classes above. It runs from SetUp, so
// each test repeats these registrations.
void registerTestModels() {
    ScriptedModelRegistry::add("Reversing", [](const ScriptedParameters& parameters) {
        return std::make_unique<ReversingModel>(parameters);
    });
    ScriptedModelRegistry::add("Accumulating", [](const ScriptedParameters&) {
        return std::make_unique<AccumulatingModel>();
    });
    ScriptedModelRegistry::add("Length", [](const ScriptedParameters&) { return std::make_unique<LengthModel>(); });
    ScriptedModelRegistry::add("Unconstrained",
                               [](const ScriptedParameters&) { return std::make_unique<UnconstrainedModel>(); });
}

// Makes an array whose elements, in flat index order, are start, start + 1, and so on; a {1, 1, 8}
// array from 0 holds 0..7.
std::shared_ptr<MLMultiArray> filled(const MLShape& shape, MLMultiArrayDataType type, double start) {
    auto array = MLMultiArray::make(shape, type);
    for (std::int64_t index = 0; index < array->count(); ++index) array->setValue(index, start + index);
    return array;
}

// Builds the two inputs ReversingModel reads. The hidden array is taken by pointer so a test can
// also pass it as an output backing.
MLDictionaryFeatureProvider reversingInput(std::shared_ptr<MLMultiArray> hidden, double token) {
    auto tokenArray = MLMultiArray::make({1}, i32);
    tokenArray->setValue(0, token);
    return MLDictionaryFeatureProvider(multiArrayFeatures({{"h_in", std::move(hidden)}, {"token", tokenArray}}));
}

// A backend whose loads (of a folder holding "load-fails") and predictions
// fail with standard exceptions, as an allocation or a container limit inside
// a backend would.
class ThrowingProgram : public MLModelProgram {
public:
    const MLModelDescription& description() const override { return description_; }
    // Throws a standard exception, which the last test expects to surface as predictionFailed with
    // this message appended. The program's description is empty, so an empty input dictionary gets
    // this far.
    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs&) const override {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }

private:
    MLModelDescription description_;
};

class ThrowingBackend : public MLModelBackend {
public:
    std::string name() const override { return "throwing"; }
    // Claims a bundle only when it holds a marker file named "throwing", so it leaves the other
    // tests' bundles alone.
    bool canLoad(const fs::path& bundle) const override { return fs::exists(bundle / "throwing"); }
    std::unique_ptr<MLModelProgram> load(const fs::path& bundle, const MLModelConfiguration&) const override {
        // The bad_alloc is expected to surface as allocationFailed with an out-of-memory message
        // naming the bundle.
        if (fs::exists(bundle / "load-fails")) throw std::bad_alloc();
        return std::make_unique<ThrowingProgram>();
    }
    bool canCompile(const fs::path&) const override { return false; }
    void compile(const fs::path&, const fs::path&) const override {}
};

// Runs body and returns the code of the MLError it throws, also checking that the message isn't
// empty; any other exception escapes to gtest. If nothing throws, the test is failed and
// compileFailed is returned, a code no caller compares against, so the caller's EXPECT_EQ fails
// too.
MLError::Code codeOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const MLError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
        return error.code();
    }
    ADD_FAILURE() << "no MLError thrown";
    return MLError::Code::compileFailed;
}

class MLModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestModels();
    }

    // Writes a bundle named after the model into the temporary folder and loads it with the
    // default configuration. Loading the same model twice rewrites the same folder.
    std::shared_ptr<MLModel> loadScripted(const std::string& model, const ScriptedParameters& parameters = {}) {
        const fs::path bundle = folder_ / (model + ".mlmodelc");
        writeScriptedBundle(bundle, {model, parameters});
        return MLModel::load(bundle);
    }

    testsupport::TemporaryFolder temporary_;
    // Binds to temporary_'s path; temporary_ is declared first, so it is built before this
    // reference is taken.
    const fs::path& folder_ = temporary_.path();
};

}  // namespace

TEST_F(MLModelTest, ScriptedBundleLoadsDescribesAndPredicts) {
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const fs::path bundle = folder_ / "Decoder.mlmodelc";
    writeScriptedBundle(bundle, {"Reversing", ScriptedParameters{{"offset", "0.5"}}});
    auto model = MLModel::load(bundle, configuration);

    // The configuration passed to load is kept on the model and read back unchanged.
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    const MLModelDescription& description = model->modelDescription();
    EXPECT_EQ(description.metadata.at("hidden_size"), "8");
    EXPECT_EQ(description.inputDescriptionsByName.at("token").multiArrayConstraint->dataType, i32);
    EXPECT_EQ(description.outputDescriptionsByName.at("decoder").multiArrayConstraint->shape, (MLShape{1, 8, 1}));

    auto result = model->prediction(reversingInput(filled({1, 1, 8}, f32, 0), 10));
    EXPECT_EQ(output(*result, "h_out").value(0), 17.5);
    EXPECT_EQ(output(*result, "h_out").value(7), 10.5);
    EXPECT_EQ(output(*result, "decoder").value(3), 6.0);
    // featureNames holds exactly the declared outputs, as a sorted set.
    EXPECT_EQ(result->featureNames(), (std::set<std::string>{"decoder", "h_out"}));
}

TEST_F(MLModelTest, AScriptedBundleWithAModelProgramRunsScripted) {
    const fs::path bundle = folder_ / "KokoroTail_v2.mlmodelc";
    writeScriptedBundle(bundle, {"Length", {}});
    // Even with a model.mil file beside the scripted data, the registry still picks the scripted
    // backend, and the bundle loads.
    std::ofstream(bundle / "model.mil") << "program(1.0) [FlexibleShapeInformation = tuple()] {}";
    EXPECT_EQ(MLModelBackendRegistry::forBundle(bundle)->name(), "scripted");
    EXPECT_NO_THROW(MLModel::load(bundle));
}

TEST_F(MLModelTest, OutputBackingMayBeTheInputArrayItself) {
    auto model = loadScripted("Reversing");
    auto hidden = filled({1, 1, 8}, f32, 0);
    auto decoder = MLMultiArray::make({1, 8, 1}, f32);
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", hidden}, {"decoder", decoder}};

    // hidden is both the h_in input and the h_out backing. With h_in = 0..7 and token 1, h_out[i]
    // must be (7 - i) + 1 and decoder[i] = 2i, as if h_in had been read in full before h_out was
    // written.
    auto result = model->prediction(reversingInput(hidden, 1), options);

    // The result hands back the caller's own backing arrays, not copies.
    EXPECT_EQ(output(*result, "h_out").dataPointer(), hidden->dataPointer());
    EXPECT_EQ(output(*result, "decoder").dataPointer(), decoder->dataPointer());
    for (std::int64_t index = 0; index < 8; ++index) {
        EXPECT_EQ(hidden->value(index), 7 - index + 1.0) << index;
        EXPECT_EQ(decoder->value(index), 2.0 * index) << index;
    }
}

// One options object carries a stream's state from step to step: every step
// reads the whole input before overwriting it, and a result the caller still
// holds keeps its own outputs.
TEST_F(MLModelTest, RepeatedPredictionsWithOneOptionsObjectKeepEachResult) {
    auto model = loadScripted("Reversing");
    auto hidden = filled({1, 1, 8}, f32, 0);
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", hidden}};
    std::vector<double> expected(8);
    for (std::int64_t index = 0; index < 8; ++index) expected[static_cast<std::size_t>(index)] = index;

    auto held = model->prediction(reversingInput(hidden, 1), options);
    const auto heldDecoder = held->featureValue("decoder")->multiArrayValue();
    // Step 1 checks the prediction already made with token 1; steps 2 to 4 predict again with
    // token equal to the step, each reversing the previous values and adding the step. After step
    // 1 hidden[0] = 7 + 1 = 8 and hidden[7] = 1, so after step 2 hidden[0] = 1 + 2 = 3.
    for (int step = 1; step <= 4; ++step) {
        std::vector<double> next(8);
        for (std::size_t index = 0; index < 8; ++index) next[index] = expected[7 - index] + step;
        expected = next;
        if (step > 1) model->prediction(reversingInput(hidden, step), options);
        for (std::int64_t index = 0; index < 8; ++index) {
            EXPECT_EQ(hidden->value(index), expected[static_cast<std::size_t>(index)]) << step << " " << index;
        }
    }
    // Only h_out goes to the shared backing, so the held result keeps its own decoder array with
    // its step-1 values 0, 2, ..., 14.
    EXPECT_EQ(held->featureValue("decoder")->multiArrayValue(), heldDecoder);
    for (std::int64_t index = 0; index < 8; ++index) EXPECT_EQ(heldDecoder->value(index), 2.0 * index) << index;
    EXPECT_EQ(held->featureNames(), (std::set<std::string>{"decoder", "h_out"}));
}

// The options' kept buffers belong to the model that made them: another model
// given the same options neither reads them nor returns the first one's outputs.
TEST_F(MLModelTest, OneOptionsObjectServesTwoModels) {
    auto reversing = loadScripted("Reversing");
    auto length = loadScripted("Length");
    auto hidden = filled({1, 1, 8}, f32, 0);
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", hidden}};
    reversing->prediction(reversingInput(hidden, 1), options);
    auto audio = filled({1, 3}, f32, 1);
    // Length has no h_out, so the backing named in the options must be ignored and only Length's
    // own outputs returned.
    auto measured = length->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"audio", audio}})), options);
    EXPECT_EQ(measured->featureNames(), (std::set<std::string>{"echo", "length"}));
    EXPECT_EQ(output(*measured, "length").value(0), 3.0);
    auto again = reversing->prediction(reversingInput(hidden, 1), options);
    EXPECT_EQ(again->featureNames(), (std::set<std::string>{"decoder", "h_out"}));
    // After the first Reversing call hidden holds 8 - i, so the second gives h[7 - i] + 1 = i + 2;
    // this holds only if the Length prediction left hidden untouched.
    for (std::int64_t index = 0; index < 8; ++index) EXPECT_EQ(hidden->value(index), index + 2.0) << index;
}

TEST_F(MLModelTest, OutputsFeedTheNextPredictionWithoutCopies) {
    auto model = loadScripted("Reversing");
    auto first = model->prediction(reversingInput(filled({1, 1, 8}, f32, 0), 0));
    auto carried = first->featureValue("h_out")->multiArrayValue();
    // The first result's h_out array goes straight in as the next h_in; with token 0 and offset 0
    // both steps only reverse.
    auto second = model->prediction(reversingInput(carried, 0));
    // Reversing twice gives the original values back.
    for (std::int64_t index = 0; index < 8; ++index) EXPECT_EQ(output(*second, "h_out").value(index), index);
    // The first result still holds the very array that was fed forward.
    EXPECT_EQ(first->featureValue("h_out")->multiArrayValue().get(), carried.get());
}

TEST_F(MLModelTest, BadBackingsAreRefused) {
    auto model = loadScripted("Reversing");
    MLPredictionOptions wrongShape;
    // {1, 8, 1} has the right element count but the wrong shape, so an equal count is not enough.
    wrongShape.outputBackings = {{"h_out", MLMultiArray::make({1, 8, 1}, f32)}};
    EXPECT_EQ(codeOf([&] { model->prediction(reversingInput(filled({1, 1, 8}, f32, 0), 0), wrongShape); }),
              MLError::Code::shapeMismatch);
    MLPredictionOptions wrongType;
    // Same shape as declared, but float16 where float32 is declared.
    wrongType.outputBackings = {{"h_out", MLMultiArray::make({1, 1, 8}, MLMultiArrayDataType::float16)}};
    EXPECT_EQ(codeOf([&] { model->prediction(reversingInput(filled({1, 1, 8}, f32, 0), 0), wrongType); }),
              MLError::Code::dataTypeMismatch);
}

TEST_F(MLModelTest, InputsAreCheckedAgainstTheDescription) {
    auto model = loadScripted("Length");
    auto lengthOf = [&](const MLShape& shape) {
        auto result = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"audio", filled(shape, f32, 1)}})));
        return output(*result, "length").value(0);
    };
    EXPECT_EQ(lengthOf({1, 1}), 1.0);
    EXPECT_EQ(lengthOf({1, 16}), 16.0);

    struct Case {
        MLFeatureDictionary features;
        MLError::Code code;
    };
    // Each case breaks one rule. The cases are: no audio; a second dimension of 17, beyond 1 to
    // 16; a first dimension of 2 where only 1 is allowed; rank 1 where rank 2 is declared; int32
    // where float32 is declared; an optional mode of shape {3}, not {1} or {2}; and an integer
    // scalar where a multi-array is declared.
    const std::vector<Case> cases = {
        {{}, MLError::Code::missingInput},
        {multiArrayFeatures({{"audio", filled({1, 17}, f32, 0)}}), MLError::Code::shapeMismatch},
        {multiArrayFeatures({{"audio", filled({2, 4}, f32, 0)}}), MLError::Code::shapeMismatch},
        {multiArrayFeatures({{"audio", filled({4}, f32, 0)}}), MLError::Code::rankMismatch},
        {multiArrayFeatures({{"audio", filled({1, 4}, i32, 0)}}), MLError::Code::dataTypeMismatch},
        {multiArrayFeatures({{"audio", filled({1, 4}, f32, 0)}, {"mode", filled({3}, i32, 0)}}),
         MLError::Code::shapeMismatch},
        {{{"audio", MLFeatureValue(std::int64_t{4})}}, MLError::Code::dataTypeMismatch},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(codeOf([&] { model->prediction(MLDictionaryFeatureProvider(test.features)); }), test.code);
    }
    auto withMode = MLDictionaryFeatureProvider(multiArrayFeatures({{"audio", filled({1, 3}, f32, 0)}, {"mode", filled({2}, i32, 0)}}));
    // A mode of {2} is accepted, and echo follows audio's {1, 3} rather than the declared {1, 4}.
    EXPECT_EQ(output(*model->prediction(withMode), "echo").shape(), (MLShape{1, 3}));
}

TEST_F(MLModelTest, StatefulModelKeepsItsStateBetweenPredictions) {
    auto model = loadScripted("Accumulating");
    auto state = model->makeState();
    auto other = model->makeState();
    auto input = MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled({4}, f32, 1)}}));

    model->prediction(input, *state);
    model->prediction(input, *state);
    // state receives x = 1..4 twice, so its acc[3] is 8; other is a separate state that sees the
    // input once, giving total[3] = 4.
    auto result = model->prediction(input, *other);

    state->withMultiArray("acc", [](MLMultiArray& acc) { EXPECT_EQ(acc.value(3), 8.0); });
    EXPECT_EQ(output(*result, "total").value(3), 4.0);
    // Without a state, the model is reported as missing an input.
    EXPECT_EQ(codeOf([&] { model->prediction(input); }), MLError::Code::missingInput);
}

TEST_F(MLModelTest, AnOverwrittenStateReachesTheModelAsWritten) {
    auto model = loadScripted("Accumulating");
    auto state = model->makeState();
    state->overwriteMultiArray("acc", [](MLMultiArray& acc) {
        for (std::int64_t index = 0; index < 4; ++index) acc.setValue(index, 10.0 * static_cast<double>(index));
    });
    // acc starts at 0, 10, 20, 30, so adding x = 1..4 gives total[i] = 10i + (i + 1) = 11i + 1.
    auto result = model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"x", filled({4}, f32, 1)}})), *state);
    for (std::int64_t index = 0; index < 4; ++index) EXPECT_EQ(output(*result, "total").value(index), 11.0 * index + 1);
}

TEST_F(MLModelTest, BatchPredictionsAnswerEachInputInOrder) {
    auto model = loadScripted("Length");
    std::vector<std::shared_ptr<const MLFeatureProvider>> batch;
    for (std::int64_t length : {3, 9, 1}) {
        batch.push_back(std::make_shared<MLDictionaryFeatureProvider>(multiArrayFeatures({{"audio", filled({1, length}, f32, 0)}})));
    }
    // Results come back in the batch's order, and each reflects its own input's length: 3, 9, then
    // 1.
    auto results = model->predictions(batch);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(output(*results[0], "length").value(0), 3.0);
    EXPECT_EQ(output(*results[1], "length").value(0), 9.0);
    EXPECT_EQ(output(*results[2], "length").value(0), 1.0);
}

TEST_F(MLModelTest, FourThreadsPredictOnOneModel) {
    auto model = loadScripted("Reversing");
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // Each thread has its own arrays and options, and a base that differs per thread and
        // round, so a result mixed with another thread's shows as a wrong value. Errors are
        // counted in per-thread slots, so no counter is shared.
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 200; ++round) {
                const double base = thread * 1000 + round;
                auto hidden = filled({1, 1, 8}, f32, base);
                MLPredictionOptions options;
                options.outputBackings = {{"h_out", hidden}};
                auto result = model->prediction(reversingInput(hidden, thread), options);
                for (std::int64_t index = 0; index < 8; ++index) {
                    // For example, thread 2 in round 5 has base 2005, so hidden[0] must become
                    // 2005 + 7 + 2 = 2014 and decoder[0] must be 4010.
                    if (hidden->value(index) != base + 7 - index + thread) ++wrong[thread];
                    if (output(*result, "decoder").value(index) != 2 * (base + index)) ++wrong[thread];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(MLModelTest, MultiFunctionBundleLoadsTheChosenFunction) {
    const fs::path bundle = folder_ / "Pair.mlmodelc";
    // Both functions run Reversing, with offsets 1 and 100, and "low" is named as the default.
    writeScriptedBundle(bundle,
                        {{"low", {"Reversing", ScriptedParameters{{"offset", "1"}}}},
                         {"high", {"Reversing", ScriptedParameters{{"offset", "100"}}}}},
                        "low");
    auto firstOf = [&](std::optional<std::string> function) {
        MLModelConfiguration configuration;
        configuration.functionName = std::move(function);
        auto result = MLModel::load(bundle, configuration)->prediction(reversingInput(filled({1, 1, 8}, f32, 0), 0));
        return output(*result, "h_out").value(0);
    };
    // With no function chosen the default runs: h_out[0] = 7 + 0 + 1 = 8. "high" gives 7 + 100 =
    // 107, and an undeclared name is unknownFunction.
    EXPECT_EQ(firstOf(std::nullopt), 8.0);
    EXPECT_EQ(firstOf("high"), 107.0);
    EXPECT_EQ(codeOf([&] { firstOf("middle"); }), MLError::Code::unknownFunction);
}

TEST_F(MLModelTest, PackageCompilesToALoadableBundle) {
    // XDG_RUNTIME_DIR is set to the temporary folder, and the compiled bundle is expected two
    // levels below it.
    platform::foundation::ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder_.string());
    const fs::path package = folder_ / "Encoder.mlpackage";
    writeScriptedPackage(package, {"Length", {}});

    const fs::path bundle = MLModel::compileModel(package);

    // The compiled bundle keeps the package's stem with the .mlmodelc extension and holds
    // coremldata.bin.
    EXPECT_EQ(bundle.filename(), "Encoder.mlmodelc");
    EXPECT_TRUE(fs::exists(bundle / "coremldata.bin"));
    EXPECT_EQ(bundle.parent_path().parent_path(), folder_);
    auto model = MLModel::load(bundle);
    EXPECT_TRUE(model->modelDescription().inputDescriptionsByName.contains("audio"));
}

TEST_F(MLModelTest, BadBundlesAreTypedErrors) {
    const fs::path noData = folder_ / "NoData.mlmodelc";
    writeScriptedBundle(noData, {"Length", {}});
    // A bundle without coremldata.bin is missingCompiledData, even when its scripted data is
    // otherwise complete.
    fs::remove(noData / "coremldata.bin");
    EXPECT_EQ(codeOf([&] { MLModel::load(noData); }), MLError::Code::missingCompiledData);

    const fs::path foreign = folder_ / "Foreign.mlmodelc";
    fs::create_directories(foreign);
    std::ofstream(foreign / "coremldata.bin") << "x";
    // When no registered backend claims the data, the result is unknownBackend; a scripted bundle
    // naming an unregistered model gets the same code.
    EXPECT_EQ(codeOf([&] { MLModel::load(foreign); }), MLError::Code::unknownBackend);

    const fs::path unknownModel = folder_ / "Unknown.mlmodelc";
    writeScriptedBundle(unknownModel, {"NoSuchModel", {}});
    EXPECT_EQ(codeOf([&] { MLModel::load(unknownModel); }), MLError::Code::unknownBackend);

    // A missing folder is invalidBundle, as is a model whose input lacks a multi-array constraint;
    // compiling a bundle no backend claims is unknownBackend.
    EXPECT_EQ(codeOf([&] { MLModel::load(folder_ / "Missing.mlmodelc"); }), MLError::Code::invalidBundle);
    EXPECT_EQ(codeOf([&] { loadScripted("Unconstrained"); }), MLError::Code::invalidBundle);
    EXPECT_EQ(codeOf([&] { MLModel::compileModel(foreign); }), MLError::Code::unknownBackend);

    try {
        MLModel::load(unknownModel);
    } catch (const MLError& error) {
        // The message names the unregistered model in quotes.
        EXPECT_NE(std::string(error.what()).find("\"NoSuchModel\", which is not registered"), std::string::npos);
    }
}

TEST_F(MLModelTest, StandardExceptionsFromABackendLeaveAsMLError) {
    // Adds the throwing backend to the registry; of this test's bundles, it claims only the one
    // below, which carries the marker file.
    MLModelBackendRegistry::add(std::make_shared<ThrowingBackend>());
    const fs::path bundle = folder_ / "Throwing.mlmodelc";
    fs::create_directories(bundle);
    // With load-fails present, the first load throws bad_alloc inside the backend.
    for (const char* name : {"coremldata.bin", "throwing", "load-fails"}) std::ofstream(bundle / name) << "x";
    try {
        MLModel::load(bundle);
        ADD_FAILURE() << "loaded";
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLError::Code::allocationFailed);
        EXPECT_EQ(std::string(error.what()), "Loading the model at " + bundle.string() + " ran out of memory.");
    }
    // Without load-fails the load succeeds, and an empty input reaches predict, whose length_error
    // comes out as predictionFailed with its message appended.
    fs::remove(bundle / "load-fails");
    auto model = MLModel::load(bundle);
    try {
        model->prediction(MLDictionaryFeatureProvider(MLFeatureDictionary{}));
        ADD_FAILURE() << "predicted";
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLError::Code::predictionFailed);
        EXPECT_EQ(std::string(error.what()), "The prediction failed: cannot create std::vector larger than max_size()");
    }
}
