/*
 * Reads an ARPA back-off file into an ARPALanguageModel that holds only unigrams and bigrams, with
 * each log10 value converted to a natural log. ARPALineReader streams the file in chunks with
 * bounded memory and flags overlong or non-UTF-8 lines. load tracks the current section, sizes the
 * bigram table from the order-2 header count and passes entry lines to addEntry. Words are
 * interned into one byte string behind an open-addressing id table, and bigrams sit in a
 * linear-probing table keyed by both ids; both tables are powers of two and grow before they fill.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "platform/text/UnicodeText.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

const AppLogger& logger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

std::string describe(ARPAError::Case errorCase, const std::string& path) {
    switch (errorCase) {
        case ARPAError::Case::cannotOpen: return "Cannot open ARPA file: " + path;
        case ARPAError::Case::readFailed: return "Cannot read ARPA file: " + path;
    }
    return {};
}

// Reads an ARPA file line by line in fixed chunks, never holding it whole.
class ARPALineReader {
public:
    // Each read asks for this many bytes; the buffer stays near maxLineLength plus one chunk,
    // because a longer unfinished line is dropped.
    static constexpr std::size_t chunkSize = 65536;
    static constexpr std::size_t maxLineLength = 1 << 20;

    enum class Status { text, invalidUtf8, tooLong };
    struct Line {
        std::size_t number;
        Status status;
        std::string_view text;  // trimmed; valid until the next read
    };

    explicit ARPALineReader(std::string path) : path_(std::move(path)) {
        // Non-blocking so that opening a FIFO cannot hang before it is refused.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        // Only regular files are accepted, so directories, FIFOs and devices all give cannotOpen;
        // the descriptor is closed before throwing.
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd_ >= 0) ::close(fd_);
            throw ARPAError(ARPAError::Case::cannotOpen, path_);
        }
        size_ = static_cast<std::size_t>(info.st_size);
    }
    ~ARPALineReader() { ::close(fd_); }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    std::size_t fileSize() const { return size_; }

    // Returns the next newline-terminated line, or at end of file whatever is left, so a last line
    // without a newline is still returned.
    std::optional<Line> readLine() {
        while (true) {
            const char* begin = buffer_.data() + start_;
            const auto* newline =
                start_ < end_ ? static_cast<const char*>(std::memchr(begin, '\n', end_ - start_)) : nullptr;
            if (newline != nullptr) {
                const std::string_view raw(begin, static_cast<std::size_t>(newline - begin));
                start_ += raw.size() + 1;
                return finish(raw);
            }
            if (eof_) {
                // An empty tail ends reading, unless a too-long line was being skipped, in which
                // case one tooLong line is still reported for it.
                if (start_ == end_ && !skipping_) return std::nullopt;
                const std::string_view raw(begin, end_ - start_);
                start_ = end_;
                return finish(raw);
            }
            // With more than maxLineLength bytes and no newline, those bytes are dropped and the
            // rest of the line is read and discarded up to its newline. That yields a single
            // tooLong line.
            if (end_ - start_ > maxLineLength) {
                skipping_ = true;
                start_ = end_ = 0;
            }
            fill();
        }
    }

private:
    // Every line advances the number, whether skipped or not, so the numbers in warnings are
    // 1-based positions in the file.
    Line finish(std::string_view raw) {
        ++lineNumber_;
        if (skipping_ || raw.size() > maxLineLength) {
            skipping_ = false;
            return {lineNumber_, Status::tooLong, {}};
        }
        if (!UnicodeText::isValidUtf8(raw)) return {lineNumber_, Status::invalidUtf8, {}};
        return {lineNumber_, Status::text, UnicodeText::trimWhitespaceAndNewlines(raw)};
    }

    void fill() {
        // Unconsumed bytes move to the front first, so the buffer grows only for lines that are
        // really long.
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (buffer_.size() < end_ + chunkSize) buffer_.resize(end_ + chunkSize);
        ssize_t count = 0;
        do {
            // Interrupted reads are retried; any other error throws readFailed, and a read of zero
            // bytes marks end of file.
            count = ::read(fd_, buffer_.data() + end_, chunkSize);
        } while (count < 0 && errno == EINTR);
        if (count < 0) throw ARPAError(ARPAError::Case::readFailed, path_);
        if (count == 0) eof_ = true;
        end_ += static_cast<std::size_t>(count);
    }

    std::string path_;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool skipping_ = false;  // inside a line too long to keep
    std::size_t lineNumber_ = 0;
};

// Parses a whole field in the C locale; a leading "+" is allowed.
std::optional<float> parseNumber(std::string_view field) {
    // std::from_chars rejects a leading "+", so one is stripped, but not when another sign
    // follows, which keeps "+-1" and "++1" invalid; "+0.5" parses as 0.5.
    if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
    double value = 0;
    const auto* last = field.data() + field.size();
    const auto [end, error] = std::from_chars(field.data(), last, value);
    if (error != std::errc{} || end != last) return std::nullopt;
    return static_cast<float>(value);
}

// Fields are separated by runs of spaces and tabs, as in the ARPA format.
std::size_t splitFields(std::string_view line, std::string_view (&fields)[4]) {
    std::size_t count = 0;
    std::size_t position = 0;
    while (count < 4) {
        position = line.find_first_not_of(" \t", position);
        if (position == std::string_view::npos) break;
        const auto stop = std::min(line.find_first_of(" \t", position), line.size());
        fields[count++] = line.substr(position, stop - position);
        position = stop;
    }
    return count;
}

float backoffField(const std::string_view (&fields)[4], std::size_t count, std::size_t index) {
    // A missing, unreadable or NaN backoff counts as 0, so a bare unigram line still loads.
    if (count <= index) return 0;
    const auto value = parseNumber(fields[index]);
    if (!value || std::isnan(*value)) return 0;
    return *value * ARPALanguageModel::log10ToNat;
}

void addEntry(ARPALanguageModel& model, std::string_view section, std::string_view line) {
    std::string_view fields[4];
    const auto count = splitFields(line, fields);
    const auto logProb = count > 0 ? parseNumber(fields[0]) : std::nullopt;
    // NaN and +infinity are refused, but -infinity passes and stays -infinity after scaling.
    if (!logProb || std::isnan(*logProb) || *logProb == INFINITY) {
        logger().warning("Skipping malformed ARPA line: " + std::string(line));
        return;
    }
    const float value = *logProb * ARPALanguageModel::log10ToNat;
    // Entries of other sections, and lines with too few fields for their section, are dropped
    // without a warning.
    if (section == "\\1-grams:" && count >= 2) {
        model.setUnigram(fields[1], {value, backoffField(fields, count, 2)});
    } else if (section == "\\2-grams:" && count >= 3) {
        model.setBigram(fields[1], fields[2], {value, backoffField(fields, count, 3)});
    }
}

// Reads an unsigned number at the start of `text`, consuming it.
std::optional<std::size_t> takeNumber(std::string_view& text) {
    std::size_t value = 0;
    // Nothing is consumed on failure; from_chars also refuses leading blanks and a minus sign,
    // hence the skipBlanks around each call.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

void skipBlanks(std::string_view& text) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
}

// The bigram count a header line announces, bounded by what the file could hold
// (a bigram line takes at least six bytes), so a false header cannot claim memory.
// Writers pad these lines differently ("ngram 2=604525", "ngram  2=    604525").
std::size_t announcedBigrams(std::string_view line, std::size_t fileSize) {
    // Example: for "ngram  2=    604525" this skips "ngram", reads order 2, then "=", then 604525
    // with nothing after it. Any other order, or trailing text, gives 0, which load treats as no
    // reservation.
    line.remove_prefix(std::string_view("ngram").size());
    skipBlanks(line);
    const auto order = takeNumber(line);
    skipBlanks(line);
    if (order != 2 || !line.starts_with('=')) return 0;
    line.remove_prefix(1);
    skipBlanks(line);
    const auto count = takeNumber(line);
    skipBlanks(line);
    if (!count || !line.empty()) return 0;
    // A 600-byte file caps any claim at 100.
    return std::min(*count, fileSize / 6);
}

std::size_t hashOf(std::string_view word) { return std::hash<std::string_view>{}(word); }

// Both tables index by the low bits of the hash under a power-of-two mask, so those bits must
// depend on every bit of the key.
std::size_t hashOf(std::uint64_t key) {
    // A 64-bit finaliser: ids are small and sequential, so spread them over every bit.
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

// addEntry never stores a NaN logProb, so an entry read from a file cannot look like this marker.
constexpr float noUnigram = std::numeric_limits<float>::quiet_NaN();

}  // namespace

ARPAError::ARPAError(Case errorCase, std::string path)
    : std::runtime_error(describe(errorCase, path)), case_(errorCase), path_(std::move(path)) {}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& path) {
    ARPALineReader reader(path.string());
    ARPALanguageModel model;
    std::string section;
    while (const auto line = reader.readLine()) {
        if (line->status == ARPALineReader::Status::invalidUtf8) {
            logger().warning("Skipping ARPA line " + std::to_string(line->number) + ": not valid UTF-8");
            continue;
        }
        if (line->status == ARPALineReader::Status::tooLong) {
            logger().warning("Skipping ARPA line " + std::to_string(line->number) + ": longer than 1 MiB");
            continue;
        }
        const auto text = line->text;
        if (text.empty() || text.starts_with("\\data\\")) continue;
        if (text == "\\end\\") break;
        if (text.starts_with('\\')) {
            section = text;
            continue;
        }
        if (text.starts_with("ngram ")) {
            // Only the order-2 count reserves space; a count of 0 leaves the table to grow as
            // entries arrive.
            if (const auto announced = announcedBigrams(text, reader.fileSize())) model.reserveBigrams(announced);
            continue;
        }
        addEntry(model, section, text);
    }
    return model;
}

// A found bigram is returned as is, without backoff. Otherwise the previous word's backoff is
// added to the word's unigram, or to unkLogProb when the word has none. That backoff is 0 when the
// previous word is absent or lacks a unigram. Example: a backoff of -0.5 and a unigram of -3 give
// -3.5.
float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    const auto wordId = findWord(word);
    float backoff = 0;
    if (const auto prevId = prev ? findWord(*prev) : std::nullopt) {
        if (wordId) {
            if (const auto* found = findBigram(*prevId, *wordId)) return found->entry.logProb;
        }
        if (hasUnigram(*prevId)) backoff = unigrams_[*prevId].backoff;
    }
    return backoff + (wordId && hasUnigram(*wordId) ? unigrams_[*wordId].logProb : unkLogProb);
}

void ARPALanguageModel::setUnigram(std::string_view word, Entry entry) {
    const WordId id = intern(word);
    if (!hasUnigram(id)) ++unigramCount_;
    unigrams_[id] = entry;
}

void ARPALanguageModel::setBigram(std::string_view first, std::string_view second, Entry entry) {
    // Word ids stay below the 32-bit maximum minus one, so a key never equals emptyKey.
    const std::uint64_t key = std::uint64_t{intern(first)} << 32 | intern(second);
    // The load is kept at or below three quarters and is checked before knowing whether the key is
    // new. Example: with 12 entries in 16 slots, adding a 13th (52 > 48) doubles the table to 32.
    if ((bigramCount_ + 1) * 4 > bigramSlots_.size() * 3) growBigramSlots(std::max<std::size_t>(16, bigramSlots_.size() * 2));
    const std::size_t mask = bigramSlots_.size() - 1;
    for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
        if (bigramSlots_[slot].key == key) {
            bigramSlots_[slot].entry = entry;
            return;
        }
        if (bigramSlots_[slot].key == emptyKey) {
            bigramSlots_[slot] = {key, entry};
            ++bigramCount_;
            return;
        }
    }
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::unigram(std::string_view word) const {
    const auto id = findWord(word);
    if (!id || !hasUnigram(*id)) return std::nullopt;
    return unigrams_[*id];
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::bigram(std::string_view first,
                                                                  std::string_view second) const {
    const auto firstId = findWord(first);
    const auto secondId = findWord(second);
    if (!firstId || !secondId) return std::nullopt;
    const auto* found = findBigram(*firstId, *secondId);
    return found ? std::optional(found->entry) : std::nullopt;
}

void ARPALanguageModel::forEachUnigram(const std::function<void(std::string_view, Entry)>& visit) const {
    for (WordId id = 0; id < unigrams_.size(); ++id) {
        if (hasUnigram(id)) visit(spelling(id), unigrams_[id]);
    }
}

void ARPALanguageModel::forEachBigram(
    const std::function<void(std::string_view, std::string_view, Entry)>& visit) const {
    for (const auto& slot : bigramSlots_) {
        if (slot.key == emptyKey) continue;
        visit(spelling(static_cast<WordId>(slot.key >> 32)), spelling(static_cast<WordId>(slot.key)), slot.entry);
    }
}

void ARPALanguageModel::reserveBigrams(std::size_t count) {
    // Picks the smallest power of two, at least 16, that holds count at three-quarter load; 100
    // gives 256, since 128 × 3 = 384 < 400. The table never shrinks.
    std::size_t capacity = 16;
    while (capacity * 3 < count * 4) capacity *= 2;
    if (capacity > bigramSlots_.size()) growBigramSlots(capacity);
}

std::optional<ARPALanguageModel::WordId> ARPALanguageModel::findWord(std::string_view word) const {
    if (wordSlots_.empty()) return std::nullopt;
    const std::size_t hash = hashOf(word);
    const std::size_t mask = wordSlots_.size() - 1;
    // Probing stops at the first free slot, and the cached hash is compared before the bytes.
    for (std::size_t slot = hash & mask; wordSlots_[slot] != 0; slot = (slot + 1) & mask) {
        const WordId id = wordSlots_[slot] - 1;
        if (wordHashes_[id] == hash && spelling(id) == word) return id;
    }
    return std::nullopt;
}

ARPALanguageModel::WordId ARPALanguageModel::intern(std::string_view word) {
    if (const auto id = findWord(word)) return *id;
    // Keeps id + 1 within WordId for the slot table and keeps bigram keys away from emptyKey.
    if (wordEnds_.size() >= std::numeric_limits<WordId>::max() - 1) throw std::length_error("ARPA vocabulary too large");
    // The word table stays at most half full; with 8 words in 16 slots it grows to 32 when a 9th
    // arrives.
    if ((wordEnds_.size() + 1) * 2 > wordSlots_.size()) growWordSlots();
    const auto id = static_cast<WordId>(wordEnds_.size());
    letters_.append(word);
    wordEnds_.push_back(letters_.size());
    wordHashes_.push_back(hashOf(word));
    // Every interned word counts toward longestWord_, including bigram-only ones, and its unigram
    // stays NaN until setUnigram.
    unigrams_.push_back({noUnigram, 0});
    longestWord_ = std::max(longestWord_, word.size());
    const std::size_t mask = wordSlots_.size() - 1;
    std::size_t slot = wordHashes_.back() & mask;
    while (wordSlots_[slot] != 0) slot = (slot + 1) & mask;
    wordSlots_[slot] = id + 1;
    return id;
}

std::string_view ARPALanguageModel::spelling(WordId id) const {
    const std::size_t start = id == 0 ? 0 : wordEnds_[id - 1];
    return std::string_view(letters_).substr(start, wordEnds_[id] - start);
}

void ARPALanguageModel::growWordSlots() {
    // The table is rebuilt from the cached hashes, so no word is hashed again; the new size is
    // double the old, and at least 16.
    wordSlots_.assign(std::max<std::size_t>(16, wordSlots_.size() * 2), 0);
    const std::size_t mask = wordSlots_.size() - 1;
    for (WordId id = 0; id < wordEnds_.size(); ++id) {
        std::size_t slot = wordHashes_[id] & mask;
        while (wordSlots_[slot] != 0) slot = (slot + 1) & mask;
        wordSlots_[slot] = id + 1;
    }
}

const ARPALanguageModel::BigramSlot* ARPALanguageModel::findBigram(WordId first, WordId second) const {
    if (bigramSlots_.empty()) return nullptr;
    const std::uint64_t key = std::uint64_t{first} << 32 | second;
    const std::size_t mask = bigramSlots_.size() - 1;
    for (std::size_t slot = hashOf(key) & mask; bigramSlots_[slot].key != emptyKey; slot = (slot + 1) & mask) {
        if (bigramSlots_[slot].key == key) return &bigramSlots_[slot];
    }
    return nullptr;
}

void ARPALanguageModel::growBigramSlots(std::size_t capacity) {
    // The swap leaves the old slots in previous to be reinserted. capacity must be a power of two
    // for the mask, and every caller passes 16 times a power of two.
    std::vector<BigramSlot> previous(capacity, BigramSlot{emptyKey, {}});
    previous.swap(bigramSlots_);
    const std::size_t mask = capacity - 1;
    for (const auto& entry : previous) {
        if (entry.key == emptyKey) continue;
        std::size_t slot = hashOf(entry.key) & mask;
        while (bigramSlots_[slot].key != emptyKey) slot = (slot + 1) & mask;
        bigramSlots_[slot] = entry;
    }
}

bool ARPALanguageModel::hasUnigram(WordId id) const { return !std::isnan(unigrams_[id].logProb); }

}  // namespace tessaro
