#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro {

// Entry point of inverse text normalisation. The normalisation engine is not
// part of this build, so every operation passes its input through unchanged.
class TextNormalizer final {
public:
    static TextNormalizer& shared();

    TextNormalizer() = default;

    bool isNativeAvailable() const { return isNativeAvailable_; }
    bool isTnAvailable() const { return false; }

    std::string normalize(std::string text) const { return text; }
    std::string tnNormalize(std::string text) const { return text; }
    std::string normalizeSentence(std::string text) const { return text; }
    std::string normalizeSentence(std::string text, std::uint32_t /*maxSpanTokens*/) const { return text; }
    std::string tnNormalizeSentence(std::string text) const { return text; }
    ASRResult normalize(const ASRResult& result) const { return result; }

    // Logs a warning and stores nothing.
    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& /*spoken*/) const { return false; }
    void clearRules() const {}
    std::int64_t ruleCount() const { return 0; }
    std::optional<std::string> version() const { return std::nullopt; }

private:
    bool isNativeAvailable_ = false;
};

}  // namespace tessaro
