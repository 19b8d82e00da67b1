#include "engine/TTS/DudevaRer/DudevaRerError.hpp"

namespace tessaro {
namespace {

std::string describe(DudevaRerError::Case errorCase, const std::string& payload) {
    switch (errorCase) {
        case DudevaRerError::Case::modelNotLoaded:
            return "DudevaRer model '" + payload + "' not loaded. Call initialize() first.";
        case DudevaRerError::Case::downloadFailed: return "DudevaRer download failed: " + payload;
        case DudevaRerError::Case::invalidVoicePack: return "DudevaRer voice pack is invalid: " + payload;
        case DudevaRerError::Case::inputProcessingFailed: return "DudevaRer input processing failed: " + payload;
        case DudevaRerError::Case::audioConversionFailed: return "DudevaRer audio conversion failed: " + payload;
        default: return "DudevaRer error: " + payload;
    }
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

DudevaRerError::DudevaRerError(Case errorCase, std::string payload)
    : case_(errorCase), payload_(std::move(payload)), description_(describe(case_, payload_)) {}

DudevaRerError::DudevaRerError(Case errorCase, std::string payload, std::string description)
    : case_(errorCase), payload_(std::move(payload)), description_(std::move(description)) {}

DudevaRerError DudevaRerError::vocabMissing(const std::filesystem::path& url) {
    DudevaRerError error(Case::vocabMissing, {}, "DudevaRer vocab.json not found at " + url.string() + ".");
    error.url_ = url;
    return error;
}

DudevaRerError DudevaRerError::vocabParseFailed(const std::filesystem::path& url, std::string reason) {
    DudevaRerError error(Case::vocabParseFailed, reason,
                         "DudevaRer vocab.json at " + url.string() + " is malformed: " + reason);
    error.url_ = url;
    return error;
}

DudevaRerError DudevaRerError::voicePackMissing(const std::filesystem::path& url) {
    DudevaRerError error(Case::voicePackMissing, {}, "DudevaRer voice pack not found at " + url.string() + ".");
    error.url_ = url;
    return error;
}

DudevaRerError DudevaRerError::voiceNotFound(std::string voice, DudevaRerVariant variant,
                                             std::vector<std::string> available) {
    std::string description = "DudevaRer voice '" + voice + "' is not available for the " +
                              std::string(rawValue(variant)) + " variant. Available: " + joined(available);
    DudevaRerError error(Case::voiceNotFound, std::move(voice), std::move(description));
    error.available_ = std::move(available);
    return error;
}

DudevaRerError DudevaRerError::phonemeSequenceTooLong(std::int64_t count) {
    DudevaRerError error(Case::phonemeSequenceTooLong, {},
                         "DudevaRer phoneme sequence has " + std::to_string(count) + " characters (max 510).");
    error.count_ = count;
    return error;
}

DudevaRerError DudevaRerError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    DudevaRerError error(Case::acousticFramesExceedCap, {},
                         "DudevaRer PostAlbert produced T_a=" + std::to_string(have) +
                             " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input.");
    error.count_ = have;
    error.cap_ = cap;
    return error;
}

DudevaRerError DudevaRerError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    std::string description = "DudevaRer stage '" + stage + "' failed: " + describe(underlying);
    DudevaRerError error(Case::predictionFailed, std::move(stage), std::move(description));
    error.underlying_ = std::move(underlying);
    return error;
}

DudevaRerError DudevaRerError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
    std::string description = "DudevaRer stage '" + stage + "' returned unexpected shape (expected " + expected +
                              ", got " + got + ").";
    return DudevaRerError(Case::unexpectedOutputShape, std::move(stage), std::move(description));
}

DudevaRerError DudevaRerError::nonFiniteModelOutput(std::string stage, std::string output) {
    std::string description = "DudevaRer stage '" + stage + "' returned non-finite values in '" + output +
                              "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas).";
    return DudevaRerError(Case::nonFiniteModelOutput, std::move(stage), std::move(description));
}

}  // namespace tessaro
