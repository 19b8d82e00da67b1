#pragma once

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace platform::ml

namespace tessaro {

// Picks the reading of each polyphone in a sentence with the g2pW classifier:
// one model run over the whole sentence per polyphone, the best-scoring label
// among that character's candidates winning. Calls run one at a time; nothing
// changes after construction, so a failed call leaves the object usable.
class MandarinG2pwModel {
public:
    class InferenceError : public std::runtime_error {
    public:
        enum class Case { missingOutput, shapeMismatch };
        static InferenceError missingOutput(const std::string& name);
        static InferenceError shapeMismatch(const std::string& detail);
        Case errorCase() const { return case_; }

    private:
        InferenceError(Case errorCase, const std::string& description);
        Case case_;
    };

    MandarinG2pwModel(std::shared_ptr<const platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog,
                      std::int64_t maxLength = MandarinBertTokenizer::defaultMaxLength);

    // Character position → chosen label (tone-mark form). Positions it cannot
    // decide are absent. Blocks for the model runs, one after another; a failed
    // run throws its error unchanged and no partial map is returned.
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                     const std::vector<std::int64_t>& targets);

    // An int32 array of the shape holding the values; throws shapeMismatch when
    // the counts differ.
    static std::shared_ptr<platform::ml::MLMultiArray> makeInt32Array(const std::vector<std::int32_t>& values,
                                                                       const std::vector<std::int64_t>& shape);
    // Every element in logical order as a float, whatever the type and strides.
    static std::vector<float> flatten(const platform::ml::MLMultiArray& array);

    const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }
    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    std::int64_t maxLength() const { return maxLength_; }

private:
    std::vector<float> runOne(const MandarinBertTokenizer::Encoded& encoded, std::int64_t targetPosition) const;
    std::optional<std::int64_t> choice(std::span<const std::int64_t> candidates, const std::vector<float>& logits) const;

    std::mutex mutex_;
    std::shared_ptr<const platform::ml::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    std::int64_t maxLength_;
};

}  // namespace tessaro
