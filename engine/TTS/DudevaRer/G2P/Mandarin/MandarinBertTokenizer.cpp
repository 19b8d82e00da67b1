/*
 * Loads a BERT vocabulary of one token per line and turns a list of characters into fixed-length
 * model inputs. `load` reads the file and rejects empty text, `parseVocab` gives each line its
 * line number as id, and the constructor resolves the four special tokens or throws. `encode`
 * places the kept characters between [CLS] and [SEP], records where each one landed, and pads
 * every array to maxLength. Vocabulary keys and lookups are both normalized to NFC, so they
 * compare in the same form.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinUtf8File.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>

namespace tessaro {

using platform::text::UnicodeText;

MandarinBertTokenizer::LoadError::LoadError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase) {}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string& token) {
    return LoadError(Case::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'");
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& file) {
    return LoadError(Case::emptyVocab, "BERT vocab at " + file.string() + " is empty");
}

// The empty check runs before parsing, so an empty file reports emptyVocab rather than a missing
// [CLS].
MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabFile) {
    const std::string text = MandarinUtf8File::read(vocabFile);
    if (text.empty()) throw LoadError::emptyVocab(vocabFile);
    return MandarinBertTokenizer(parseVocab(text));
}

MandarinBertTokenizer::Vocab MandarinBertTokenizer::parseVocab(std::string_view text) {
    Vocab vocab;
    std::int32_t id = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // `find` gives npos for a last line with no newline, and the min clamps it to the text's
        // end. After a trailing newline `start` equals the size, so no extra empty token is added.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Every line uses up an id, a blank one included (it becomes the key ""). Assignment
        // overwrites, so a repeated token keeps its last line's id: with "a\nb\na", "a" maps to 2
        // and "b" to 1.
        vocab[UnicodeText::normalizeNfc(line)] = id++;
        start = end + 1;
    }
    return vocab;
}

MandarinBertTokenizer::MandarinBertTokenizer(Vocab vocab) : vocab_(std::move(vocab)) {
    // The order of the two arrays decides which missing token is reported first.
    std::int32_t* const ids[] = {&clsId_, &sepId_, &padId_, &unkId_};
    const char* const tokens[] = {"[CLS]", "[SEP]", "[PAD]", "[UNK]"};
    for (std::size_t index = 0; index < 4; ++index) {
        const auto found = vocab_.find(tokens[index]);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(tokens[index]);
        *ids[index] = found->second;
    }
}

std::int32_t MandarinBertTokenizer::idOf(const std::string& character) const {
    // The query is normalized too, so it matches the NFC keys; any character not found becomes
    // [UNK].
    const auto found = vocab_.find(UnicodeText::normalizeNfc(character));
    return found == vocab_.end() ? unkId_ : found->second;
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             std::int64_t maxLength) const {
    // Two slots are needed for [CLS] and [SEP]; below that, `length - 2` would wrap around as an
    // unsigned value.
    if (maxLength < 2) throw std::invalid_argument("maxLength must be at least 2");
    const auto length = static_cast<std::size_t>(maxLength);
    // Example: 5 characters with maxLength 4 keep 2, giving inputIds [CLS, c0, c1, SEP] and
    // positions [1, 2].
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded encoded;
    encoded.inputIds.reserve(length);
    encoded.tokenPositionForChar.reserve(kept);
    encoded.inputIds.push_back(clsId_);
    for (std::size_t index = 0; index < kept; ++index) {
        // The size is read before the push, so it is the index the character's id lands at, offset
        // by one for [CLS].
        encoded.tokenPositionForChar.push_back(static_cast<std::int64_t>(encoded.inputIds.size()));
        encoded.inputIds.push_back(idOf(chars[index]));
    }
    encoded.inputIds.push_back(sepId_);
    // The mask is taken before padding, so only [CLS], the characters and [SEP] get 1. For 2
    // characters and maxLength 6 it is [1,1,1,1,0,0].
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(length, padId_);
    encoded.attentionMask.resize(length, 0);
    encoded.tokenTypeIds.assign(length, 0);
    return encoded;
}

}  // namespace tessaro
