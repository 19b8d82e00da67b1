#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// The g2pW model's label set: the polyphonic characters, the bopomofo readings
// each may take, and the numbering of all readings that the model's output
// vector follows (sorted by Unicode scalar values). Labels carry tone marks
// (ˊ ˇ ˋ ˙, none for the first tone). Immutable.
class MandarinPolyphoneCatalog {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Case { malformed };
        explicit LoadError(std::string detail);
        Case errorCase() const { return Case::malformed; }
        const std::string& detail() const { return detail_; }

    private:
        std::string detail_;
    };

    // One "<hanzi><space or tab><bopomofo>" per line; blank and "#" lines are
    // skipped. The first malformed line throws LoadError.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Read failures pass unchanged; text that is not UTF-8 throws a FileError naming the file.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

    // A character's label numbers in its line order; nothing when it is not polyphonic here.
    std::optional<std::span<const std::int64_t>> candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(std::int64_t label) const;
    std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;
    // The tone mark at the end becomes a digit; no mark means tone 1.
    static std::string toneDigitForm(std::string_view bopomofo);

    // Characters and labels are kept composed (NFC).
    const std::vector<std::string>& chars() const { return chars_; }
    const std::vector<std::string>& labels() const { return labels_; }
    const std::unordered_map<std::string, std::vector<std::int64_t>>& candidatesByChar() const {
        return candidatesByChar_;
    }
    const std::unordered_map<std::string, std::int64_t>& charIndex() const { return charIndex_; }

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::vector<std::int64_t>> candidatesByChar_;
    std::unordered_map<std::string, std::int64_t> charIndex_;
};

}  // namespace tessaro
