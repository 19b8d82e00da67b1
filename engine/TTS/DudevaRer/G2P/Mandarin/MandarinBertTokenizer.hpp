#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaro {

// Turns a sentence into the fixed-length inputs of the g2pW polyphone model:
// one BERT token per character, no sub-word split, no case folding. Immutable.
class MandarinBertTokenizer {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Case { missingSpecialToken, emptyVocab };
        static LoadError missingSpecialToken(const std::string& token);
        static LoadError emptyVocab(const std::filesystem::path& file);
        Case errorCase() const { return case_; }

    private:
        LoadError(Case errorCase, const std::string& description);
        Case case_;
    };

    // Token texts are kept composed (NFC), so canonically equivalent spellings are one token.
    using Vocab = std::unordered_map<std::string, std::int32_t>;

    struct Encoded {
        std::vector<std::int32_t> inputIds;       // maxLength long
        std::vector<std::int32_t> attentionMask;  // 1 for real tokens, 0 for padding
        std::vector<std::int32_t> tokenTypeIds;   // all 0
        std::vector<std::int64_t> tokenPositionForChar;  // per encoded character, its index in inputIds
        bool operator==(const Encoded&) const = default;
    };

    static constexpr std::int64_t defaultMaxLength = 512;

    // One token per line, the id its zero-based line number; the last of a
    // repeated token wins. Read failures pass unchanged; text that is not UTF-8
    // throws a FileError naming the file.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabFile);
    static Vocab parseVocab(std::string_view text);
    // Throws LoadError missingSpecialToken for the first of [CLS], [SEP], [PAD], [UNK] absent.
    explicit MandarinBertTokenizer(Vocab vocab);

    // The first maxLength - 2 characters between [CLS] and [SEP], padded.
    // Throws std::invalid_argument for a maxLength below 2.
    Encoded encode(const std::vector<std::string>& chars, std::int64_t maxLength) const;

    const Vocab& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    std::int32_t idOf(const std::string& character) const;

    Vocab vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

}  // namespace tessaro
