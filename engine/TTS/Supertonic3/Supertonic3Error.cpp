/*
 * Builds Supertonic3Error values through named factories. Each one sets the case, a subject, an
 * optional detail and the full readable description. Shape and length errors also keep their
 * numbers or texts in dedicated fields beside the message. Two local helpers format the language
 * list, in availableLanguages order, and shapes in bracket form.
 */
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"

#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace tessaro {
namespace {

std::string languageList() {
    // Joins the codes with ", ", which gives "en, ko, ja" up to "na"; the separator goes only
    // before codes after the first.
    std::string text;
    for (const auto code : Supertonic3Constants::availableLanguages) {
        if (!text.empty()) text += ", ";
        text += code;
    }
    return text;
}

// "[1, 50, 256]"
std::string listForm(const std::vector<std::int64_t>& values) {
    // An empty vector gives "[]".
    std::string text = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) text += ", ";
        text += std::to_string(values[index]);
    }
    return text + "]";
}

}  // namespace

// The subject and detail mean different things per case: the subject is a file name, path,
// language code, stage or text, and the detail is an underlying message or an expected text.
Supertonic3Error::Supertonic3Error(Case errorCase, std::string subject, std::string detail, std::string description)
    : case_(errorCase),
      subject_(std::move(subject)),
      detail_(std::move(detail)),
      description_(std::move(description)) {}

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string name) {
    std::string description = "Supertonic3 model file not found: " + name;
    return {Case::modelFileNotFound, std::move(name), {}, std::move(description)};
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string name, std::string underlying) {
    std::string description = "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")";
    return {Case::corruptedModel, std::move(name), std::move(underlying), std::move(description)};
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string text) {
    std::string description = "Supertonic3 download failed: " + text;
    return {Case::downloadFailed, std::move(text), {}, std::move(description)};
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string code) {
    // The description lists all 32 accepted codes after the rejected one.
    std::string description = "Supertonic3 unsupported language '" + code + "'. Available: " + languageList();
    return {Case::unsupportedLanguage, std::move(code), {}, std::move(description)};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
    std::string description = "Supertonic3 voice style load failed at " + path + ": " + underlying;
    return {Case::voiceStyleLoadFailed, std::move(path), std::move(underlying), std::move(description)};
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
    std::string description = "Supertonic3 voice style " + component + " shape mismatch: expected " +
                              listForm(expected) + ", got " + listForm(got);
    // The expected and got shapes are set after construction, because the constructor takes only
    // the four common values.
    Supertonic3Error error(Case::voiceStyleShapeMismatch, std::move(component), {}, std::move(description));
    error.expectedShape_ = std::move(expected);
    error.gotShape_ = std::move(got);
    return error;
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string text) {
    std::string description = "Supertonic3 unicode_indexer.json load failed: " + text;
    return {Case::unicodeIndexerLoadFailed, std::move(text), {}, std::move(description)};
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string text) {
    std::string description = "Supertonic3 tts.json load failed: " + text;
    return {Case::configLoadFailed, std::move(text), {}, std::move(description)};
}

Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    // Subject and detail stay empty; the counts are kept in the description and in their own
    // fields.
    Supertonic3Error error(Case::textTooLong, {}, {},
                           "Supertonic3 input chunk has " + std::to_string(charCount) + " chars; max chunk length is " +
                               std::to_string(maxLength) + ".");
    error.charCount_ = charCount;
    error.maxLength_ = maxLength;
    return error;
}

Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
    std::string description = "Supertonic3 " + stage + " inference failed: " + underlying;
    return {Case::inferenceFailed, std::move(stage), std::move(underlying), std::move(description)};
}

Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    std::string description = "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got;
    // Here the detail holds the expected text, and the got text goes only to gotText_ and the
    // description.
    Supertonic3Error error(Case::invalidTensorShape, std::move(stage), std::move(expected), std::move(description));
    error.gotText_ = std::move(got);
    return error;
}

Supertonic3Error Supertonic3Error::notInitialized() {
    // notInitialized and emptyText carry fixed messages with no subject or detail.
    return {Case::notInitialized, {}, {}, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

Supertonic3Error Supertonic3Error::emptyText() {
    return {Case::emptyText, {}, {}, "Supertonic3 received empty text after normalization."};
}

}  // namespace tessaro
