#pragma once

#include "app/Domain.hpp"
#include "platform/runtime/Published.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenly {

// The finished transcripts, newest first, kept in memory and in "history.json".
// Main thread only.
class HistoryStore {
public:
    // Without a file location the history lives in the application folder. Loads the file.
    HistoryStore(std::optional<std::filesystem::path> fileURL, std::int64_t maximumEntries);

    const std::vector<TranscriptEntry>& entries() const { return entries_.value(); }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::int64_t maximumEntries() const { return maximumEntries_; }
    std::optional<TranscriptEntry> lastTranscript() const;

    // Observers hear of a new list before `entries()` returns it.
    platform::runtime::Subscription subscribeEntries(std::function<void(const std::vector<TranscriptEntry>&)> observer,
                                                     platform::runtime::SubscribeOptions options = {}) {
        return entries_.subscribe(std::move(observer), options);
    }

    // Publishes the new list, then saves it; a failed save is ignored.
    void add(const TranscriptEntry& entry);
    // Saves first and publishes only when the file was written.
    bool addDurably(const TranscriptEntry& entry);
    // Removes every entry with this id and saves, even when none matched.
    void deleteEntry(const Uuid& id);

private:
    std::vector<TranscriptEntry> entriesByAdding(const TranscriptEntry& entry) const;
    void publish(std::vector<TranscriptEntry> entries);
    void load();
    static bool needsWordCountMigration(const std::string& data);
    bool save(const std::vector<TranscriptEntry>& entries);
    // Nothing when written, else what went wrong.
    std::optional<std::string> saveReportingFailure(const std::vector<TranscriptEntry>& entries);
    bool setAsideUnreadableFile();

    std::filesystem::path fileURL_;
    std::int64_t maximumEntries_;
    platform::runtime::Published<std::vector<TranscriptEntry>> entries_;
    // An existing file that could not be read or decoded is moved aside before the first
    // save, so that the user's older transcripts are not lost with it.
    bool unreadableFilePending_ = false;
};

}  // namespace quenly
