/*
 * Keeps the newest-first transcript list in a JSON file. The constructor loads it and rewrites it
 * when it was trimmed or needs migration; each change builds a new list, publishes it to
 * subscribers and writes the whole list atomically. add publishes before saving, while addDurably
 * saves first, so only the latter keeps memory and file in step when a write fails. A file that
 * exists but cannot be read or decoded is flagged and moved aside just before the next write
 * replaces it.
 */
#include "app/HistoryStore.hpp"

#include "app/ApplicationSupportStorage.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UnreadableFile.hpp"
#include "platform/log/SystemLog.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace quenly {

namespace fs = std::filesystem;
using platform::foundation::FileSystem;

HistoryStore::HistoryStore(std::optional<fs::path> fileURL, std::int64_t maximumEntries)
    : fileURL_(fileURL.value_or(ApplicationSupportStorage::directoryURL() / "history.json")),
      maximumEntries_(std::max<std::int64_t>(0, maximumEntries)) {
    load();
}

std::optional<TranscriptEntry> HistoryStore::lastTranscript() const {
    if (entries().empty()) return std::nullopt;
    // New entries go to the front, so the front is the most recent.
    return entries().front();
}

void HistoryStore::add(const TranscriptEntry& entry) {
    publish(entriesByAdding(entry));
    save(entries());
}

bool HistoryStore::addDurably(const TranscriptEntry& entry) {
    auto updated = entriesByAdding(entry);
    if (!save(updated)) return false;
    publish(std::move(updated));
    return true;
}

void HistoryStore::deleteEntry(const Uuid& id) {
    auto remaining = entries();
    std::erase_if(remaining, [&](const TranscriptEntry& entry) { return entry.id == id; });
    publish(std::move(remaining));
    // The entry stays out of the next save either way; a failed rewrite is only told.
    if (const auto failure = saveReportingFailure(entries())) {
        platform::log::SystemLog::emit("org.quenly.app", "History", platform::log::LogType::error,
                                       "History could not be rewritten after a deletion at " + fileURL_.string() +
                                           ": " + *failure);
    }
}

std::vector<TranscriptEntry> HistoryStore::entriesByAdding(const TranscriptEntry& entry) const {
    std::vector<TranscriptEntry> updated;
    updated.reserve(entries().size() + 1);
    updated.push_back(entry);
    updated.insert(updated.end(), entries().begin(), entries().end());
    // Entries beyond the maximum fall off the old end: with a maximum of 3 and three stored,
    // adding one drops the oldest.
    if (static_cast<std::int64_t>(updated.size()) > maximumEntries_) updated.resize(static_cast<std::size_t>(maximumEntries_));
    return updated;
}

void HistoryStore::publish(std::vector<TranscriptEntry> entries) {
    entries_.set(std::move(entries));
}

void HistoryStore::load() {
    std::string data;
    try {
        data = FileSystem::readFile(fileURL_);
    } catch (const std::system_error&) {
        std::error_code error;
        // A missing file is a fresh history with nothing to keep; symlink_status also counts a
        // dangling link as existing, so the link is set aside rather than overwritten.
        unreadableFilePending_ = fs::exists(fs::symlink_status(fileURL_, error));
        return;
    }
    std::vector<TranscriptEntry> decoded;
    try {
        decoded = TranscriptEntry::decodeList(data);
    } catch (const DecodingError&) {
        unreadableFilePending_ = true;
        return;
    }
    const bool trimmed = static_cast<std::int64_t>(decoded.size()) > maximumEntries_;
    if (trimmed) decoded.resize(static_cast<std::size_t>(maximumEntries_));
    entries_.set(std::move(decoded));
    // Rewrites the file when it held more than the maximum or when its word counts are missing or
    // invalid, so the file matches what was loaded.
    if (trimmed || needsWordCountMigration(data)) save(entries());
}

bool HistoryStore::needsWordCountMigration(const std::string& data) {
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an array and
    // so asks for a rewrite.
    const auto parsed = nlohmann::json::parse(data, nullptr, false);
    if (!parsed.is_array()) return true;
    for (const auto& element : parsed) {
        if (!element.is_object()) return true;
        const auto wordCount = element.find("wordCount");
        if (wordCount == element.end() || !wordCount->is_number_integer()) return true;
        // Counts must be non-negative integers: -1 or 3.5 call for a rewrite, 3 does not.
        if (!wordCount->is_number_unsigned() && wordCount->get<std::int64_t>() < 0) return true;
    }
    return false;
}

bool HistoryStore::save(const std::vector<TranscriptEntry>& entries) { return !saveReportingFailure(entries); }

std::optional<std::string> HistoryStore::saveReportingFailure(const std::vector<TranscriptEntry>& entries) {
    try {
        FileSystem::createPrivateDirectories(fileURL_.parent_path());
    } catch (const std::system_error& error) {
        return error.code().message();
    }
    const std::string data = TranscriptEntry::encodeList(entries);
    // The unreadable file is set aside after encoding and before the write; if that fails nothing
    // is written, and the flag stays set so the next save tries again.
    if (unreadableFilePending_ && !setAsideUnreadableFile()) return "the unreadable file could not be set aside";
    try {
        FileSystem::writeFileAtomically(fileURL_, data);
    } catch (const std::system_error& error) {
        return error.code().message();
    }
    return std::nullopt;
}

bool HistoryStore::setAsideUnreadableFile() {
    // The flag is cleared only on success.
    if (!platform::foundation::UnreadableFile::setAside(fileURL_)) return false;
    unreadableFilePending_ = false;
    return true;
}

}  // namespace quenly
