#include "app/HistoryStore.hpp"

#include "app/ApplicationSupportStorage.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UnreadableFile.hpp"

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
    save(entries());
}

std::vector<TranscriptEntry> HistoryStore::entriesByAdding(const TranscriptEntry& entry) const {
    std::vector<TranscriptEntry> updated;
    updated.reserve(entries().size() + 1);
    updated.push_back(entry);
    updated.insert(updated.end(), entries().begin(), entries().end());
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
    if (trimmed || needsWordCountMigration(data)) save(entries());
}

bool HistoryStore::needsWordCountMigration(const std::string& data) {
    const auto parsed = nlohmann::json::parse(data, nullptr, false);
    if (!parsed.is_array()) return true;
    for (const auto& element : parsed) {
        if (!element.is_object()) return true;
        const auto wordCount = element.find("wordCount");
        if (wordCount == element.end() || !wordCount->is_number_integer()) return true;
        if (!wordCount->is_number_unsigned() && wordCount->get<std::int64_t>() < 0) return true;
    }
    return false;
}

bool HistoryStore::save(const std::vector<TranscriptEntry>& entries) {
    try {
        FileSystem::createPrivateDirectories(fileURL_.parent_path());
    } catch (const std::system_error&) {
        return false;
    }
    const std::string data = TranscriptEntry::encodeList(entries);
    if (unreadableFilePending_ && !setAsideUnreadableFile()) return false;
    try {
        FileSystem::writeFileAtomically(fileURL_, data);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool HistoryStore::setAsideUnreadableFile() {
    if (!platform::foundation::UnreadableFile::setAside(fileURL_)) return false;
    unreadableFilePending_ = false;
    return true;
}

}  // namespace quenly
