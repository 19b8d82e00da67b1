/*
 * Holds one kind of Supertonic-3 failure, tagged by a Case, together with the payload that kind
 * needs. The constructor is private, so new errors come only from the static factories, one named
 * after each Case. A caller branches on errorCase() and then reads the accessors that apply to
 * that case. The other accessors keep their defaults: empty text, empty shapes and zero counts.
 * what() returns the stored description.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace tessaro {

// The one error of the Supertonic-3 engine; what() is the user-facing sentence.
class Supertonic3Error : public std::exception {
public:
    // Callers branch on these values; each one has a factory of the same name below.
    enum class Case {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    static Supertonic3Error modelFileNotFound(std::string name);
    static Supertonic3Error corruptedModel(std::string name, std::string underlying);
    static Supertonic3Error downloadFailed(std::string text);
    static Supertonic3Error unsupportedLanguage(std::string code);
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                    std::vector<std::int64_t> got);
    static Supertonic3Error unicodeIndexerLoadFailed(std::string text);
    static Supertonic3Error configLoadFailed(std::string text);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Case errorCase() const { return case_; }
    // The first text payload: the file name, text, code, path, component or stage.
    const std::string& subject() const { return subject_; }
    // The second text payload: `underlying`, or the expected text of invalidTensorShape.
    const std::string& detail() const { return detail_; }
    // What invalidTensorShape got.
    const std::string& gotText() const { return gotText_; }
    // The shapes that match the expected and got arguments of voiceStyleShapeMismatch; both are
    // empty vectors for errors that do not set them.
    const std::vector<std::int64_t>& expectedShape() const { return expectedShape_; }
    const std::vector<std::int64_t>& gotShape() const { return gotShape_; }
    // Both default to 0 for errors whose factory does not set them.
    std::int64_t charCount() const { return charCount_; }
    std::int64_t maxLength() const { return maxLength_; }
    // The returned pointer refers to description_, so it stays valid only while this error object
    // lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Takes only the case and three texts, so gotText_, the shapes and the counts keep their
    // member defaults unless a factory fills them afterwards.
    Supertonic3Error(Case errorCase, std::string subject, std::string detail, std::string description);

    Case case_;
    std::string subject_;
    std::string detail_;
    std::string gotText_;
    std::vector<std::int64_t> expectedShape_;
    std::vector<std::int64_t> gotShape_;
    std::int64_t charCount_ = 0;
    std::int64_t maxLength_ = 0;
    std::string description_;
};

}  // namespace tessaro
