#pragma once

#include "engine/TTS/NeuTts/NeuTtsModels.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class SplitMix64;

// One NeuTTS synthesis over a loaded set: prompt, one prefill over the whole
// window, its cache handed to a fresh decode state, speech tokens drawn one at
// a time with temperature top-k sampling, and one codec call over the codes.
class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;  // the codec's output, unchanged
        std::int64_t codeCount = 0;  // every extracted code, also those the codec did not get
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t generatedTokenCount = 0;  // the end-of-speech token included
        double codecSeconds = 0;
    };

    // what() is the user-facing sentence.
    class SynthesisError : public std::exception {
    public:
        enum class Case { missingOutput, noSpeechGenerated };

        static SynthesisError missingOutput(std::string name);
        static SynthesisError noSpeechGenerated();

        Case errorCase() const { return case_; }
        const std::string& name() const { return name_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        SynthesisError(Case errorCase, std::string name, std::string description);

        Case case_;
        std::string name_;
        std::string description_;
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

    // Throws std::invalid_argument for topK below 1 before anything is read,
    // NeuTtsPrompt errors, SynthesisError, and file, decoding and model errors.
    Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                      std::int64_t topK, std::uint64_t seed) const;

    // Writes layer i of the prefill caches (values i × 1,048,576 onward, float32
    // or float16) into the float16 state tensors "kv_k_{i}" and "kv_v_{i}".
    static void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
                          const platform::ml::MLMultiArray& kvV);
    // The elements in storage order, float16 widened; other types are missingOutput.
    static std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);
    // One token id; one draw from `rng` unless the weights sum to nothing.
    // Throws std::invalid_argument for k below 1 and missingOutput("logits")
    // when no logit can be drawn.
    static std::int64_t sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64& rng);

private:
    std::vector<float> decodeCodes(std::span<const std::int32_t> codes) const;

    NeuTtsModels models_;
};

}  // namespace tessaro
