#pragma once

#include "app/Domain.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/runtime/Published.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace quenly {

enum class WordUsageCoverage { complete, beginsWithRetainedHistory, ledgerUnreadable };

template <>
struct RawValues<WordUsageCoverage> {
    static constexpr std::array<std::pair<WordUsageCoverage, std::string_view>, 3> table{{
        {WordUsageCoverage::complete, "complete"},
        {WordUsageCoverage::beginsWithRetainedHistory, "beginsWithRetainedHistory"},
        {WordUsageCoverage::ledgerUnreadable, "ledgerUnreadable"},
    }};
};

struct WordUsageRecord {
    Uuid transcriptID;
    Date createdAt;
    std::int64_t wordCount = 0;

    bool operator==(const WordUsageRecord&) const = default;
};

struct DailyWordUsage {
    Date date;  // the start of the day
    std::int64_t wordCount = 0;
    std::int64_t transcriptCount = 0;

    bool operator==(const DailyWordUsage&) const = default;
};

struct WordUsageSummary {
    std::int64_t lifetimeWords = 0;
    std::int64_t lifetimeTranscripts = 0;
    std::int64_t thisWeekWords = 0;
    std::int64_t thisWeekTranscripts = 0;
    std::int64_t todayWords = 0;
    std::int64_t todayTranscripts = 0;
    std::int64_t previousWeekToDateWords = 0;
    std::vector<DailyWordUsage> currentWeekDays;
    std::vector<DailyWordUsage> previousWeekDays;
    WordUsageCoverage coverage = WordUsageCoverage::complete;

    bool operator==(const WordUsageSummary&) const = default;
};

// The word-usage ledger: counts every finished transcript once into lifetime totals that
// outlive the history, keeps the records of the last 16 days for the weekly figures, and
// never overwrites a ledger file it could not use. Main thread only.
class WordUsageStore {
public:
    static constexpr std::size_t maximumRecentRecords = 2048;
    static constexpr std::size_t maximumProcessedTranscriptIDs = 500;
    static constexpr double recentRecordWindow = 16 * 86400.0;

    // Without locations the ledger and the legacy marker live in the application folder.
    // `backfillEntries` are the history's entries, newest first.
    WordUsageStore(std::optional<std::filesystem::path> fileURL,
                   std::optional<std::filesystem::path> legacyTokenLedgerURL,
                   const std::vector<TranscriptEntry>& backfillEntries, std::function<Date()> now = Date::now);

    // Counts a finished transcript; `retainedHistory` is the history after it was added.
    void record(const TranscriptEntry& entry, const std::vector<TranscriptEntry>& retainedHistory);

    // Without a calendar: ISO 8601 weeks in the user's current time zone.
    WordUsageSummary summary(Date at, const std::optional<platform::foundation::Calendar>& calendar = std::nullopt) const;

    // Observers hear before a newly counted transcript changes the ledger.
    platform::runtime::Subscription subscribeWillChange(std::function<void()> observer) {
        return objectWillChange_.subscribe([observer = std::move(observer)](std::monostate) { observer(); });
    }

    std::int64_t lifetimeWords() const { return lifetimeWords_; }
    std::int64_t lifetimeTranscripts() const { return lifetimeTranscripts_; }
    WordUsageCoverage coverage() const { return coverage_; }
    bool mayPersist() const { return mayPersist_; }
    const std::vector<WordUsageRecord>& recentRecords() const { return recentRecords_; }
    const std::vector<Uuid>& processedTranscriptIDs() const { return processedTranscriptIDs_; }

private:
    struct Snapshot;

    static Snapshot decodeSnapshot(const std::string& data);
    static bool isValid(const Snapshot& snapshot);
    void restore(const Snapshot& snapshot);
    bool backfill(const std::vector<TranscriptEntry>& entries);
    bool append(const TranscriptEntry& entry, bool publishing);
    bool reconcileProcessedTranscriptIDs(const std::vector<TranscriptEntry>& history);
    bool compactRecentRecords();
    void save() const;

    std::filesystem::path fileURL_;
    std::function<Date()> now_;
    bool mayPersist_ = true;
    std::int64_t lifetimeWords_ = 0;
    std::int64_t lifetimeTranscripts_ = 0;
    WordUsageCoverage coverage_ = WordUsageCoverage::complete;
    std::vector<WordUsageRecord> recentRecords_;
    std::vector<Uuid> processedTranscriptIDs_;
    std::set<Uuid> processedTranscriptIDSet_;
    // Carries no value: every send() notifies, like an observable object's will-change signal.
    platform::runtime::Published<std::monostate> objectWillChange_;
};

}  // namespace quenly
