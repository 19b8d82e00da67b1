#pragma once

#include "engine/TTS/Supertonic3/Supertonic3Quantization.hpp"

#include <optional>
#include <string>

namespace tessaro {

// Which vector-estimator model a store downloads and runs.
class Supertonic3VectorEstimator {
public:
    enum class Kind {
        dynamic,      // quantised, dynamic latent length, on CPU and GPU
        aneBucketed,  // quantised, fixed lengths 128, 256 and 512 for the neural engine
        fp16Dynamic,  // half precision, dynamic latent length
    };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization) {
        return {Kind::dynamic, quantization};
    }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization) {
        return {Kind::aneBucketed, quantization};
    }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, std::nullopt}; }
    // aneBucketed(int4).
    static Supertonic3VectorEstimator defaultValue() { return aneBucketed(Supertonic3Quantization::int4); }

    Kind kind() const { return kind_; }
    // Absent for fp16Dynamic.
    std::optional<Supertonic3Quantization> quantization() const { return quantization_; }
    // "dyn-" or "ane-" + the quantisation; absent for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator&) const = default;

private:
    Supertonic3VectorEstimator(Kind kind, std::optional<Supertonic3Quantization> quantization)
        : kind_(kind), quantization_(quantization) {}

    Kind kind_;
    std::optional<Supertonic3Quantization> quantization_;
};

}  // namespace tessaro
