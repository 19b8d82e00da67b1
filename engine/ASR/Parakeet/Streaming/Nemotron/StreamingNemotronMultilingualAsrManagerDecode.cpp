// What a decode step's token does to the recogniser: token choice, the
// emission with its timing and the language it may reveal.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/text/UnicodeText.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

// Each encoder frame spans 0.08 s, so frame 25 past the stream's base starts at 2.0 s.
constexpr double frameSeconds = 0.08;
// Width of a projected encoder frame and of the decoder vector given to the batched joint.
constexpr std::int64_t projectedWidth = 640;
constexpr std::int64_t maxDrainSteps = 9;

// The shortest text that reads back as the same float, with a digit after
// the point ("6.0", "-1.75").
std::string shortest(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string result(text, end);
    // std::to_chars gives the shortest text that round-trips. A "." is added only when there is no
    // point, exponent, "nan" or "inf": 6 becomes "6.0", while 1e+20 and inf stay as they are.
    if (result.find_first_of(".eni") == std::string::npos) result += ".0";
    return result;
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

}  // namespace

bool StreamingNemotronMultilingualAsrManager::speculationEnabled() {
    const auto value = platform::foundation::Environment::get("TESSARO_ENABLE_SMART_SPECULATIVE");
    // Unset means on, and any value other than "0", "false" or "no" (any case) keeps it on.
    if (!value) return true;
    const auto lower = platform::text::UnicodeText::lowercased(*value);
    return lower != "0" && lower != "false" && lower != "no";
}

void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(const Array& encoded,
                                                                          const Array& encoderProj,
                                                                          std::int64_t frames,
                                                                          const NemotronMultilingualTokenizer& tokenizer,
                                                                          DecodeLoop& loop) {
    const std::int64_t k = jointNoEncProjBatchedK_;
    // The batch buffer holds K projected frames and is rebuilt only when K changes, so later
    // windows reuse it in place.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k) {
        encProjBatchReusable_ = MLMultiArray::make({1, k, projectedWidth}, MLMultiArrayDataType::float32);
    }
    const auto& shape = encoderProj->shape();
    // encoder_proj must have at least `frames` rows of 640 floats, because fillWindowBatch reads
    // rows up to t + w − 1 with no bounds check of its own.
    if (shape.size() != 3 || shape[2] != projectedWidth || shape[1] < frames ||
        encoderProj->dataType() == MLMultiArrayDataType::int32) {
        throw ASRError::processingFailed("Unexpected output encoder_proj: " + platform::ml::shapeText(shape) + " " +
                                         platform::ml::dataTypeName(encoderProj->dataType()) + ", [1, " +
                                         std::to_string(frames) + ", 640] floats expected");
    }
    const Options none;
    // The frames are walked in windows of up to K. With K = 4 and frames = 10, the first window
    // covers 0–3. A hit at row 2 gives z = 2, and the next window starts at 3 with w = 4.
    for (std::int64_t t = 0; t < frames;) {
        const std::int64_t w = std::min(frames - t, k);
        // The shared token buffer is written in place when it exists, so its earlier contents are
        // overwritten for each window.
        Array token = tokenInputBuf_ ? tokenInputBuf_ : MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
        token->storage<std::int32_t>()[0] = loop.token;
        const Array tokenLength = tokenLenBuf_ ? tokenLenBuf_ : NemotronTensors::int32Scalar({1}, 1);
        // The decoder runs once per window on the last emitted token and state. That output
        // depends only on loop.token, h and c, which blank frames leave unchanged here, so it
        // serves every frame of the window up to the first non-blank.
        const auto decoded = decoder_->prediction(
            MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
                {{"token", token}, {"token_length", tokenLength}, {"h_in", loop.h}, {"c_in", loop.c}})),
            decoderPredictionOptions_ ? *decoderPredictionOptions_ : platform::ml::MLPredictionOptions{});
        const auto decoderOut = NemotronTensors::requiredArray(*decoded, "decoder_out", "Speculative decoder failed");
        auto h = NemotronTensors::requiredArray(*decoded, "h_out", "Speculative decoder failed");
        auto c = NemotronTensors::requiredArray(*decoded, "c_out", "Speculative decoder failed");
        const auto slice = NemotronTensors::firstStep(*decoderOut, "decoder_out");
        // Rows past w are zero-filled. Their logits are computed but never scanned, since the loop
        // below stops at w.
        fillWindowBatch(*encoderProj, t, w);
        const auto joined = jointNoEncProjBatched_->prediction(
            MLDictionaryFeatureProvider(
                platform::ml::multiArrayFeatures({{"encoder_proj", encProjBatchReusable_}, {"decoder", slice}})),
            jointNoEncProjBatchedPredictionOptions_ ? *jointNoEncProjBatchedPredictionOptions_
                                                    : platform::ml::MLPredictionOptions{});
        const auto logits =
            NemotronTensors::requiredArray(*joined, "logits", "Speculative joint_noencproj_batched failed");
        // The batched joint must return at least K rows; only rows 0 to w − 1 are read.
        if (logits->shape().size() < 4 || logits->shape()[1] < k) {
            throw ASRError::processingFailed("Unexpected output logits: " + platform::ml::shapeText(logits->shape()) +
                                             ", rank 4 with " + std::to_string(k) + " frames expected");
        }
        std::int64_t hit = -1;
        std::int64_t choice = config_.blankIdx;
        // Stops at the first non-blank row. Frames after it in the window are decoded again from z
        // + 1, once the decoder state includes the new token.
        for (std::int64_t i = 0; i < w && hit < 0; ++i) {
            choice = chooseRow(*logits, i);
            if (choice != config_.blankIdx) hit = i;
        }
        ++counters_.specWindowsTotal;
        if (hit < 0) {
            ++counters_.specWindowsAllBlank;
            // An all-blank window drops this decoder's h and c, so loop keeps its previous state
            // and the next window reruns the decoder on the same input.
            t += w;
            continue;
        }
        ++counters_.specWindowsHitNonBlank;
        const std::int64_t z = t + hit;
        // The decoder's h and c after the last token become the loop state, together with the
        // token just chosen.
        emitToken(NemotronTensors::tokenFromOutput(choice, "logits"), z, tokenizer, loop, std::move(h), std::move(c));
        const Array frame = encoderFrame(*encoded, z);
        const Array projected = decoderJointNoEncProj_ ? projectedFrame(*encoderProj, z) : nullptr;
        // The window's token and at most nine drained ones: ten per frame.
        for (std::int64_t steps = 0; steps < maxDrainSteps; ++steps) {
            Array stepH;
            Array stepC;
            // decodeStep returning blankIdx ends the drain at this frame; every other result is
            // emitted at the same frame z.
            const std::int64_t drained = decodeStep(frame, projected, true, true, loop, stepH, stepC);
            if (drained == config_.blankIdx) break;
            emitToken(drained, z, tokenizer, loop, std::move(stepH), std::move(stepC));
        }
        // Decoding resumes at the frame after the hit, not at the window's end.
        t = z + 1;
    }
}

void StreamingNemotronMultilingualAsrManager::fillWindowBatch(const MLMultiArray& encoderProj, std::int64_t start,
                                                              std::int64_t length) {
    float* rows = encProjBatchReusable_->storage<float>().data();
    const auto& strides = encoderProj.strides();
    const auto& batchStrides = encProjBatchReusable_->strides();
    // Covers all K batch rows. Rows at or past `length` are zeroed so that no frame from a
    // previous window stays in the buffer.
    for (std::int64_t i = 0; i < encProjBatchReusable_->shape()[1]; ++i) {
        float* row = rows + i * batchStrides[1];
        for (std::int64_t j = 0; j < projectedWidth; ++j) {
            row[j * batchStrides[2]] =
                i < length ? NemotronTensors::elementAt(encoderProj, (start + i) * strides[1] + j * strides[2]) : 0.0f;
        }
    }
}

std::int64_t StreamingNemotronMultilingualAsrManager::chooseRow(const MLMultiArray& logits, std::int64_t row) {
    const auto& shape = logits.shape();
    const auto& strides = logits.strides();
    // The vocabulary runs along axis 3. The row is selected through axis 1, and axes 0 and 2 are
    // read at index 0.
    const std::int64_t count = shape[3];
    const std::int64_t base = row * strides[1];
    const auto logit = [&](std::int64_t v) { return NemotronTensors::elementAt(logits, base + v * strides[3]); };
    float best = -std::numeric_limits<float>::max();
    std::int64_t plain = config_.blankIdx;
    for (std::int64_t v = 0; v < count; ++v) {
        // The strict ">" keeps the lowest index on ties. If every value is -inf or NaN, nothing
        // passes and the plain choice stays blankIdx.
        if (const float value = logit(v); value > best) {
            best = value;
            plain = v;
        }
    }
    return biasedChoice(plain, count, logit);
}

std::int64_t StreamingNemotronMultilingualAsrManager::biasedChoice(std::int64_t plain, std::int64_t count,
                                                                   const std::function<float(std::int64_t)>& logit) {
    // With no bias, or a plain index outside the vocabulary, the unbiased argmax is returned
    // unchanged.
    if (!vocabularyBias_ || plain < 0 || plain >= count) return plain;
    const auto& candidates = vocabularyBias_->candidates();
    float best = logit(plain);
    std::int64_t pick = plain;
    for (const auto& candidate : candidates) {
        if (candidate.tokenId >= count) break;  // ascending ids
        // Each boosted candidate is set against the plain token's unboosted logit. With plain 10.0
        // and a candidate at 6.0 with boost 4.5, the candidate scores 10.5 and wins; with boost
        // 3.5 it scores 9.5 and loses.
        const float biased = candidate.boost + logit(candidate.tokenId);
        // The strict "<" means that on equal scores the earlier choice is kept: plain, or the
        // lower candidate id.
        if (best < biased) {
            best = biased;
            pick = candidate.tokenId;
        }
    }
    if (pick != plain) traceBiasFlip(plain, pick, logit(plain), logit(pick));
    return pick;
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const MLMultiArray& logits) {
    // Here logits are indexed flat over the whole array, so a candidate id is a position in
    // logits.count() rather than along a vocabulary axis.
    const std::int64_t plain = NemotronTensors::argmax(logits, "logits");
    return biasedChoice(plain, logits.count(),
                        [&](std::int64_t index) { return static_cast<float>(logits.value(index)); });
}

bool StreamingNemotronMultilingualAsrManager::biasLogEnabled() {
    const auto value = platform::foundation::Environment::get("TESSARO_BIAS_LOG");
    // Any non-empty value other than "0" or "false" (any case) turns logging on, including "no".
    return value && !value->empty() && *value != "0" && platform::text::UnicodeText::lowercased(*value) != "false";
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
    if (!biasLogEnabled()) return;
    const auto piece = [&](std::int64_t id) {
        // Ids without a raw piece, or a manager with no tokenizer yet, show as "?".
        return (tokenizer_ ? tokenizer_->rawToken(id) : std::nullopt).value_or("?");
    };
    const std::string plainText = plain == config_.blankIdx ? "<blank>" : piece(plain);
    platform::log::StandardError::writeLine("bias-flip: '" + plainText + "'(" + shortest(plainLogit) + ") -> '" +
                                            piece(picked) + "'(" + shortest(pickedLogit) + ")\n");
}

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    {
        // Terms are stored under the lock. The rebuild comes after the scope ends because
        // rebuildVocabularyBias takes mutex_ itself.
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
        // Without a tokenizer, terms, folder, or a need for another decoder, the bias is installed
        // (or cleared) right away while the lock is held.
        if (vocabularyTerms_.empty() || !tokenizer_ || !needsLogitsStepDecoder() || !modelDirectory_) {
            installVocabularyBias();
            return;
        }
        folder = *modelDirectory_;
        configuration = mlConfiguration_;
    }
    // The model loads without the lock, so other calls are not held up during the load. Its folder
    // and configuration were copied under the lock beforehand.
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
    // True only when the fused argmax decoder is the only step decoder: no
    // decoder_joint_noencproj, no decoder_joint, and not both decoder and joint.
    return !decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !(decoder_ && joint_);
}

StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary(
    const fs::path& folder, const platform::ml::MLModelConfiguration& configuration) const {
    // A missing bundle gives nullptr quietly; a bundle that fails to load is logged and also gives
    // nullptr.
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
    // Cleared first, so every early return below leaves no bias in place.
    vocabularyBias_.reset();
    if (vocabularyTerms_.empty() || !tokenizer_) return;
    if (needsLogitsStepDecoder()) {
        logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                      "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                      "decoder_joint_noencproj or decoder_joint asset to enable it.");
        return;
    }
    // Counted only for the warning; the terms themselves are passed on unchanged.
    const auto heavy = std::count_if(vocabularyTerms_.begin(), vocabularyTerms_.end(), [](const auto& term) {
        return term.weight && *term.weight > NemotronVocabularyBias::highestWeight;
    });
    if (heavy > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                        " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                        "rescoring value, not a per-token logit bonus)");
    }
    std::map<std::int64_t, std::string> pieces;
    // Builds an id → piece map over the vocabulary, skipping ids the tokenizer has no raw piece
    // for.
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
    // The token goes to both the chunk's new tokens and the stream's running list before its
    // timing is recorded.
    loop.newTokens.push_back(token);
    accumulatedTokenIds_.push_back(token);
    appendTokenTiming(token, frameInChunk, tokenizer);
    loop.h = std::move(h);
    loop.c = std::move(c);
    loop.token = static_cast<std::int32_t>(token);
    // Only language-tag tokens can set the language. The first tag whose piece decodes is kept,
    // and later tags never replace it.
    if (!config_.langTagTokenIds.contains(token)) return;
    if (const auto piece = tokenizerPiece(token, tokenizer); piece && !firstDetectedLanguage_) {
        firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
    }
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t token, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer& tokenizer) {
    // The bias sees every emitted token, language tags included, while tags get no timing entry.
    if (vocabularyBias_) vocabularyBias_->observe(token);
    if (config_.langTagTokenIds.contains(token)) return;
    // Absolute time comes from the stream's frame base. With base 100 and frame 3, the token spans
    // 8.24 s to 8.32 s; confidence is always 1.0, and an unknown piece is stored as "".
    const double start = static_cast<double>(absoluteFrameBase_ + frameInChunk) * frameSeconds;
    accumulatedTokenTimings_.push_back({tokenizer.rawToken(token).value_or(""), token, start, start + frameSeconds, 1.0f});
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(
    std::int64_t id, const NemotronMultilingualTokenizer& tokenizer) const {
    auto decoded = tokenizer.decode({id});
    // A decoded language is returned as "<code>", which emitToken strips back to the bare code.
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return std::move(decoded.text);
    return std::nullopt;
}

}  // namespace tessaro
