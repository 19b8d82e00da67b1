#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The CTC model's tokenizer, read from "tokenizer.json" in a CTC model
// folder. Immutable; shared between its users.
class CtcTokenizer final {
public:
    class Error : public std::runtime_error {
    public:
        enum class Case { tokenizerNotFound, initializationFailed, applicationSupportNotFound };

        static Error tokenizerNotFound(const std::filesystem::path& folder);
        static Error initializationFailed(const std::string& underlyingDescription);
        static Error applicationSupportNotFound();

        Case errorCase() const { return case_; }

    private:
        Error(Case errorCase, const std::string& description);
        Case case_;
    };

    // From the 110M model's default folder, whatever model is in use.
    static std::shared_ptr<const CtcTokenizer> load();
    // Any failure of the BPE tokenizer (shape, read, JSON) is initializationFailed.
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& folder);
    // Data folder + "Tessaro/Models/parakeet-ctc-110m-coreml"; throws
    // applicationSupportNotFound when the user has no data folder.
    static std::filesystem::path getCtcModelDirectory();

    // With a leading word boundary.
    std::vector<int> encode(std::string_view text) const;
    std::vector<int> encodeWithoutBoundary(std::string_view text) const;
    // Both encodings, with-boundary first, or one when they are equal.
    std::vector<std::vector<int>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const { return bpeTokenizer_; }

private:
    explicit CtcTokenizer(BpeTokenizer bpeTokenizer);

    BpeTokenizer bpeTokenizer_;
};

}  // namespace tessaro
