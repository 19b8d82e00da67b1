#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "platform/text/UnicodeText.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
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
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd_ >= 0) ::close(fd_);
            throw ARPAError(ARPAError::Case::cannotOpen, path_);
        }
    }
    ~ARPALineReader() { ::close(fd_); }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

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
                if (start_ == end_ && !skipping_) return std::nullopt;
                const std::string_view raw(begin, end_ - start_);
                start_ = end_;
                return finish(raw);
            }
            if (end_ - start_ > maxLineLength) {
                skipping_ = true;
                start_ = end_ = 0;
            }
            fill();
        }
    }

private:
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
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (buffer_.size() < end_ + chunkSize) buffer_.resize(end_ + chunkSize);
        ssize_t count = 0;
        do {
            count = ::read(fd_, buffer_.data() + end_, chunkSize);
        } while (count < 0 && errno == EINTR);
        if (count < 0) throw ARPAError(ARPAError::Case::readFailed, path_);
        if (count == 0) eof_ = true;
        end_ += static_cast<std::size_t>(count);
    }

    std::string path_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool skipping_ = false;  // inside a line too long to keep
    std::size_t lineNumber_ = 0;
};

// Parses a whole field in the C locale; a leading "+" is allowed.
std::optional<float> parseNumber(std::string_view field) {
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
    if (count <= index) return 0;
    const auto value = parseNumber(fields[index]);
    if (!value || std::isnan(*value)) return 0;
    return *value * ARPALanguageModel::log10ToNat;
}

// Adds one entry line to the model. Bigram files are sorted by first word, so
// the inner map of the previous line is kept at hand.
class EntryWriter {
public:
    explicit EntryWriter(ARPALanguageModel& model) : model_(model) {}

    void add(std::string_view section, std::string_view line) {
        std::string_view fields[4];
        const auto count = splitFields(line, fields);
        const auto logProb = count > 0 ? parseNumber(fields[0]) : std::nullopt;
        if (!logProb || std::isnan(*logProb) || *logProb == INFINITY) {
            logger().warning("Skipping malformed ARPA line: " + std::string(line));
            return;
        }
        const float value = *logProb * ARPALanguageModel::log10ToNat;
        if (section == "\\1-grams:" && count >= 2) {
            model_.unigrams.insert_or_assign(std::string(fields[1]),
                                             ARPALanguageModel::Entry{value, backoffField(fields, count, 2)});
        } else if (section == "\\2-grams:" && count >= 3) {
            successorsOf(fields[1]).insert_or_assign(std::string(fields[2]),
                                                     ARPALanguageModel::Entry{value, backoffField(fields, count, 3)});
        }
    }

private:
    using Successors = ARPALanguageModel::WordMap<ARPALanguageModel::Entry>;

    Successors& successorsOf(std::string_view first) {
        if (last_ != nullptr && lastFirst_ == first) return *last_;
        auto found = model_.bigrams.find(first);
        if (found == model_.bigrams.end()) found = model_.bigrams.try_emplace(std::string(first)).first;
        lastFirst_ = found->first;
        last_ = &found->second;
        return *last_;
    }

    ARPALanguageModel& model_;
    std::string_view lastFirst_;  // a key of the model, stable while the map lives
    Successors* last_ = nullptr;
};

}  // namespace

ARPAError::ARPAError(Case errorCase, std::string path)
    : std::runtime_error(describe(errorCase, path)), case_(errorCase), path_(std::move(path)) {}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& path) {
    ARPALineReader reader(path.string());
    ARPALanguageModel model;
    EntryWriter writer(model);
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
        if (text.starts_with("ngram ")) continue;
        writer.add(section, text);
    }
    return model;
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto first = bigrams.find(*prev); first != bigrams.end()) {
            if (const auto second = first->second.find(word); second != first->second.end()) {
                return second->second.logProb;
            }
        }
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace tessaro
