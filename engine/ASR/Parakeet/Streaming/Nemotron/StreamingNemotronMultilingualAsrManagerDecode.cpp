// What a decode step's token does to the recogniser: token choice, the
// emission with its timing and the language it may reveal.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"

namespace tessaro {

namespace {

constexpr double frameSeconds = 0.08;

}  // namespace

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const platform::ml::MLMultiArray& logits) const {
    return NemotronTensors::argmax(logits, "logits");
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
