/*
 * Loads the BPE tokenizer from tokenizer.json in a model folder, or by default from the 110M
 * model's folder under the user's data home. Its failures are reported as CtcTokenizer::Error
 * cases. Encoding passes the boundary flag on or off to BpeTokenizer::encode, and encodeVariants
 * returns both forms, with duplicates removed.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "engine/Repo.hpp"
#include "platform/foundation/Paths.hpp"

namespace tessaro {

namespace fs = std::filesystem;

CtcTokenizer::Error::Error(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase) {}

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return Error(Case::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(const std::string& underlyingDescription) {
    return Error(Case::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + underlyingDescription);
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Case::applicationSupportNotFound, "Application Support directory not found");
}

CtcTokenizer::CtcTokenizer(BpeTokenizer bpeTokenizer) : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load() { return load(getCtcModelDirectory()); }

std::shared_ptr<const CtcTokenizer> CtcTokenizer::load(const fs::path& folder) {
    std::error_code ignored;
    // Checking first gives a missing file tokenizerNotFound instead of initializationFailed; a
    // dangling link counts as present here and fails later inside BpeTokenizer::load.
    if (!fs::exists(fs::symlink_status(folder / "tokenizer.json", ignored))) throw Error::tokenizerNotFound(folder);
    try {
        // Uses new instead of make_shared because the constructor is private.
        return std::shared_ptr<const CtcTokenizer>(new CtcTokenizer(BpeTokenizer::load(folder)));
    } catch (const std::exception& error) {
        // Only the message of the underlying exception is kept; its type is lost.
        throw Error::initializationFailed(error.what());
    }
}

fs::path CtcTokenizer::getCtcModelDirectory() {
    const auto data = platform::foundation::Paths::dataHome();
    if (!data) throw Error::applicationSupportNotFound();
    return *data / "Tessaro" / "Models" / folderName(Repo::parakeetCtc110m);
}

std::vector<int> CtcTokenizer::encode(std::string_view text) const { return bpeTokenizer_.encode(text, true); }

std::vector<int> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_.encode(text, false);
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<int> withBoundary = encode(text);
    std::vector<int> withoutBoundary = encodeWithoutBoundary(text);
    // If both encodings give {5, 9}, the result is one list; if they differ, it is two lists with
    // the boundary form first.
    if (withBoundary == withoutBoundary) return {std::move(withBoundary)};
    return {std::move(withBoundary), std::move(withoutBoundary)};
}

}  // namespace tessaro
