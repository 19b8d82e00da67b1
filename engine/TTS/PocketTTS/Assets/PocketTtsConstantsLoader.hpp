#pragma once

#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaro {

// Reads a language pack's "constants_bin" folder: the constants and the
// shipped voices. Stateless; errors of reading a file pass through unchanged.
class PocketTtsConstantsLoader {
public:
    // The message is the whole payload: there is no sentence of its own.
    class LoadError : public std::exception {
    public:
        enum class Case { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

        static LoadError fileNotFound(std::string text) { return {Case::fileNotFound, std::move(text), 0, 0}; }
        static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual) {
            return {Case::invalidSize, std::move(text), expected, actual};
        }
        static LoadError malformed(std::string text) { return {Case::malformed, std::move(text), 0, 0}; }
        static LoadError tokenizerLoadFailed(std::string text) {
            return {Case::tokenizerLoadFailed, std::move(text), 0, 0};
        }

        Case errorCase() const { return case_; }
        const std::string& text() const { return text_; }
        // Set for invalidSize only.
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        LoadError(Case errorCase, std::string text, std::int64_t expected, std::int64_t actual)
            : case_(errorCase), text_(std::move(text)), expected_(expected), actual_(actual) {}

        Case case_;
        std::string text_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    // The pack folder holds "constants_bin".
    static PocketTtsConstantsBundle load(const std::filesystem::path& directory);
    // A shipped voice: its cache snapshot, no audio prompt.
    static PocketTtsVoiceData loadVoice(std::string_view voiceName, const std::filesystem::path& directory);
    // Keeps the characters whose first scalar is a letter or a number, and "_".
    static std::string cleanVoiceName(std::string_view voiceName);
};

}  // namespace tessaro
