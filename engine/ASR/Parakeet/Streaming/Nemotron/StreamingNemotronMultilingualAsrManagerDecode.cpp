// What a decode step's token does to the recogniser: token choice, the
// emission with its timing and the language it may reveal.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/text/UnicodeText.hpp"

#include <charconv>
#include <cmath>
#include <mutex>

namespace fs = std::filesystem;

namespace tessaro {

namespace {

constexpr double frameSeconds = 0.08;

// The shortest text that reads back as the same float, with a digit after
// the point ("6.0", "-1.75").
std::string shortest(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string result(text, end);
    if (result.find_first_of(".eni") == std::string::npos) result += ".0";
    return result;
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

}  // namespace

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const platform::ml::MLMultiArray& logits) {
    const std::int64_t plain = NemotronTensors::argmax(logits, "logits");
    if (!vocabularyBias_) return plain;
    const auto& candidates = vocabularyBias_->candidates();
    if (candidates.empty()) return plain;
    const std::int64_t count = logits.count();
    float best = static_cast<float>(logits.value(plain));
    std::int64_t pick = plain;
    for (const auto& candidate : candidates) {
        if (candidate.tokenId >= count) break;  // ascending ids
        const float biased = candidate.boost + static_cast<float>(logits.value(candidate.tokenId));
        if (best < biased) {
            best = biased;
            pick = candidate.tokenId;
        }
    }
    if (pick != plain) {
        traceBiasFlip(plain, pick, static_cast<float>(logits.value(plain)), static_cast<float>(logits.value(pick)));
    }
    return pick;
}

bool StreamingNemotronMultilingualAsrManager::biasLogEnabled() {
    const auto value = platform::foundation::Environment::get("TESSARO_BIAS_LOG");
    return value && !value->empty() && *value != "0" && platform::text::UnicodeText::lowercased(*value) != "false";
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
    if (!biasLogEnabled()) return;
    const auto piece = [&](std::int64_t id) {
        return (tokenizer_ ? tokenizer_->rawToken(id) : std::nullopt).value_or("?");
    };
    const std::string plainText = plain == config_.blankIdx ? "<blank>" : piece(plain);
    platform::log::StandardError::writeLine("bias-flip: '" + plainText + "'(" + shortest(plainLogit) + ") -> '" +
                                            piece(picked) + "'(" + shortest(pickedLogit) + ")\n");
}

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    {
        std::lock_guard lock(mutex_);
        vocabularyTerms_ = std::move(terms);
    }
    rebuildVocabularyBias();
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    fs::path folder;
    platform::ml::MLModelConfiguration configuration;
    {
        std::lock_guard lock(mutex_);
        if (vocabularyTerms_.empty() || !tokenizer_ || !needsLogitsStepDecoder() || !modelDirectory_) {
            installVocabularyBias();
            return;
        }
        folder = *modelDirectory_;
        configuration = mlConfiguration_;
    }
    Model loaded = loadLogitsStepDecoderForVocabulary(folder, configuration);
    std::lock_guard lock(mutex_);
    // Installed only into the folder's models it was loaded for.
    if (loaded && needsLogitsStepDecoder() && modelDirectory_ == folder) {
        decoderJoint_ = std::move(loaded);
        logger_.info("Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, "
                     "so biased decoding uses B1");
    }
    installVocabularyBias();
}

bool StreamingNemotronMultilingualAsrManager::needsLogitsStepDecoder() const {
    return !decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !(decoder_ && joint_);
}

StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary(
    const fs::path& folder, const platform::ml::MLModelConfiguration& configuration) const {
    if (!present(folder / "decoder_joint.mlmodelc") && !present(folder / "decoder_joint.mlpackage")) return nullptr;
    try {
        return platform::ml::MLModel::load(locateModelBundle(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage"),
                                           configuration);
    } catch (const std::exception& error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " + error.what());
        return nullptr;
    }
}

void StreamingNemotronMultilingualAsrManager::installVocabularyBias() {
    vocabularyBias_.reset();
    if (vocabularyTerms_.empty() || !tokenizer_) return;
    if (needsLogitsStepDecoder()) {
        logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                      "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                      "decoder_joint_noencproj or decoder_joint asset to enable it.");
        return;
    }
    const auto heavy = std::count_if(vocabularyTerms_.begin(), vocabularyTerms_.end(), [](const auto& term) {
        return term.weight && *term.weight > NemotronVocabularyBias::highestWeight;
    });
    if (heavy > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    }
    std::map<std::int64_t, std::string> pieces;
    for (std::int64_t id = 0; id < config_.vocabSize; ++id) {
        if (auto piece = tokenizer_->rawToken(id)) pieces.emplace(id, std::move(*piece));
    }
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, NemotronVocabularyBias::defaultBoost);
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj_ && decoderJointArgmax_) {
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

void StreamingNemotronMultilingualAsrManager::emitToken(std::int64_t token, std::int64_t frameInChunk,
                                                        const NemotronMultilingualTokenizer& tokenizer,
                                                        DecodeLoop& loop, Array h, Array c) {
    loop.newTokens.push_back(token);
    accumulatedTokenIds_.push_back(token);
    appendTokenTiming(token, frameInChunk, tokenizer);
    loop.h = std::move(h);
    loop.c = std::move(c);
    loop.token = static_cast<std::int32_t>(token);
    if (!config_.langTagTokenIds.contains(token)) return;
    if (const auto piece = tokenizerPiece(token, tokenizer); piece && !firstDetectedLanguage_) {
        firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
    }
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t token, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer& tokenizer) {
    if (vocabularyBias_) vocabularyBias_->observe(token);
    if (config_.langTagTokenIds.contains(token)) return;
    const double start = static_cast<double>(absoluteFrameBase_ + frameInChunk) * frameSeconds;
    accumulatedTokenTimings_.push_back({tokenizer.rawToken(token).value_or(""), token, start, start + frameSeconds, 1.0f});
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(
    std::int64_t id, const NemotronMultilingualTokenizer& tokenizer) const {
    auto decoded = tokenizer.decode({id});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return std::move(decoded.text);
    return std::nullopt;
}

}  // namespace tessaro
