#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Scripted PocketTTS model bundles with the converters' exact descriptions.
// They only describe: a prediction fails.
namespace testsupport::pocket_tts {

struct Feature {
    std::string name;
    std::optional<platform::ml::MLShape> shape;  // none: an integer feature, not a multi-array
};

void writeDescribedBundle(const std::filesystem::path& bundle, const std::vector<Feature>& inputs,
                          const std::vector<Feature>& outputs);

// The outputs of a converted flow-LM model: layer i's cache "new_cache_<2i+1>_<suffix>"
// [2, 1, 512, 16, 64] and position "<position prefix><i>" [1]; the flow-LM step adds the
// transformer output [1, 1, 1024] and the end-of-speech logit [1, 1, 1].
std::vector<Feature> flowLmOutputs(int layers, bool withTransformer, bool withEos,
                                   const std::string& positionPrefix = "new_position");

// The 24 state inputs of the streaming Mimi decoder in canonical order, with their shapes.
std::vector<Feature> mimiStateInputs();

}  // namespace testsupport::pocket_tts
