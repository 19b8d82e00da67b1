/*
 * Keeps a JSON ledger of counted transcripts. It holds lifetime word and transcript totals, the
 * recent records the weekly figures need, and the ids already counted so that no transcript is
 * counted twice. The constructor loads and validates the file, or else marks the ledger unreadable
 * and turns off all saving; it then backfills from the history and trims the id list to ids still
 * in that history. record appends one transcript, then compacts, reconciles and saves, and summary
 * sorts the recent records into two weeks of local days. append, compactRecentRecords and
 * reconcileProcessedTranscriptIDs each report whether anything changed, and their results decide
 * whether save rewrites the file.
 */
#include "app/WordUsageStore.hpp"

#include "app/ApplicationSupportStorage.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>

namespace quenly {

namespace fs = std::filesystem;
using platform::foundation::Calendar;
using platform::foundation::FileSystem;
using platform::foundation::TimeZone;

// The file's decoded contents before validation; restore copies them into the store only after
// isValid accepts them.
struct WordUsageStore::Snapshot {
    std::int64_t schemaVersion = 1;
    std::int64_t lifetimeWordTotal = 0;
    std::int64_t lifetimeTranscriptCount = 0;
    WordUsageCoverage coverage = WordUsageCoverage::complete;
    std::vector<WordUsageRecord> recentRecords;
    std::vector<Uuid> processedTranscriptIDs;
};

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::int64_t currentSchemaVersion = 1;

// Treats a missing key and an explicit null alike, and throws when the value is not an object, so
// callers need not check either case.
const Json& required(const Json& object, const char* key) {
    if (!object.is_object()) throw DecodingError("expected a JSON object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw DecodingError(std::string("missing key \"") + key + "\"");
    return *it;
}

std::int64_t readInt(const Json& value) {
    if (!value.is_number_integer()) throw DecodingError("expected an integer");
    // A JSON number above the int64 maximum parses as unsigned; it is rejected here so that
    // get<std::int64_t> below never converts an out-of-range value.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw DecodingError("integer out of range");
    return value.get<std::int64_t>();
}

Uuid readUuid(const Json& value) {
    if (!value.is_string()) throw DecodingError("expected a UUID string");
    if (auto id = Uuid::parse(value.get<std::string>())) return *id;
    throw DecodingError("malformed UUID");
}

const Json& readArray(const Json& value) {
    if (!value.is_array()) throw DecodingError("expected an array");
    return value;
}

WordUsageRecord readRecord(const Json& json) {
    const Json& createdAt = required(json, "createdAt");
    // Any JSON number, integer or floating, is accepted as the seconds of the date.
    if (!createdAt.is_number()) throw DecodingError("expected a date number");
    return WordUsageRecord{readUuid(required(json, "transcriptID")), Date{createdAt.get<double>()},
                           readInt(required(json, "wordCount"))};
}

// JSON has no NaN or infinity, so non-finite seconds are written and kept as 0.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

std::string encodeSnapshot(std::int64_t words, std::int64_t transcripts, WordUsageCoverage coverage,
                           const std::vector<WordUsageRecord>& records, const std::vector<Uuid>& ids) {
    // ordered_json keeps keys in insertion order, so the file lists its fields in the order
    // written here.
    OrderedJson json;
    json["schemaVersion"] = currentSchemaVersion;
    json["lifetimeWordTotal"] = words;
    json["lifetimeTranscriptCount"] = transcripts;
    json["coverage"] = std::string(rawValue(coverage));
    json["recentRecords"] = OrderedJson::array();
    for (const auto& record : records) {
        OrderedJson object;
        object["transcriptID"] = record.transcriptID.string();
        object["createdAt"] = finiteOrZero(record.createdAt.secondsSinceReferenceDate);
        object["wordCount"] = record.wordCount;
        json["recentRecords"].push_back(std::move(object));
    }
    json["processedTranscriptIDs"] = OrderedJson::array();
    for (const auto& id : ids) json["processedTranscriptIDs"].push_back(id.string());
    return json.dump();
}

// key must map each element to a Uuid; the function returns true at the first repeated key.
template <class T, class Key>
bool hasDuplicates(const std::vector<T>& values, Key key) {
    std::set<Uuid> seen;
    for (const auto& value : values)
        if (!seen.insert(key(value)).second) return true;
    return false;
}

// Upper-case hexadecimal text orders like the bytes it spells, so comparing the bytes
// orders equal dates by the identifiers' text.
bool recordOrder(const WordUsageRecord& a, const WordUsageRecord& b) {
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    return a.transcriptID.bytes < b.transcriptID.bytes;
}

}  // namespace

WordUsageStore::WordUsageStore(std::optional<fs::path> fileURL, std::optional<fs::path> legacyTokenLedgerURL,
                               const std::vector<TranscriptEntry>& backfillEntries, std::function<Date()> now)
    : fileURL_(fileURL.value_or(ApplicationSupportStorage::directoryURL() / "word-usage.json")), now_(std::move(now)) {
    const fs::path legacyURL = legacyTokenLedgerURL.value_or(ApplicationSupportStorage::directoryURL() / "token-usage.json");
    // The history comes newest first, so this keeps its 500 newest entries; the same slice feeds
    // both backfill and reconcile.
    const auto newest = std::min(backfillEntries.size(), maximumProcessedTranscriptIDs);
    const std::vector<TranscriptEntry> entries(backfillEntries.begin(), backfillEntries.begin() + static_cast<std::ptrdiff_t>(newest));

    bool needsSaving = false;
    std::error_code error;
    // A ledger whose presence cannot even be checked is treated as present and unreadable.
    const bool ledgerExists = fs::exists(fileURL_, error) || error;
    if (ledgerExists) {
        std::optional<Snapshot> snapshot;
        try {
            // A failed read and a malformed file both leave snapshot empty and fall through to the
            // unreadable branch.
            snapshot = decodeSnapshot(FileSystem::readFile(fileURL_));
        } catch (const std::system_error&) {
        } catch (const DecodingError&) {
        }
        if (snapshot && isValid(*snapshot)) {
            restore(*snapshot);
            // A loaded ledger may hold records that have since aged out of the window; if
            // compacting drops or reorders any, the file is rewritten.
            needsSaving = compactRecentRecords();
        } else {
            // The unusable file is never written over: with mayPersist_ false, every later save
            // returns at once while counting goes on in memory from zero.
            coverage_ = WordUsageCoverage::ledgerUnreadable;
            mayPersist_ = false;
        }
    } else {
        // With no ledger, any existing history or legacy file means counting starts after use
        // began. That coverage is saved at once, and restore reads it back on later loads.
        if (!entries.empty() || fs::exists(legacyURL, error)) coverage_ = WordUsageCoverage::beginsWithRetainedHistory;
        needsSaving = coverage_ == WordUsageCoverage::beginsWithRetainedHistory;
    }
    // Backfill runs in every branch, even for an unreadable ledger, so the totals include whatever
    // the retained history holds.
    const bool counted = backfill(entries);
    const bool reconciled = reconcileProcessedTranscriptIDs(entries);
    if (needsSaving || counted || reconciled) save();
}

void WordUsageStore::record(const TranscriptEntry& entry, const std::vector<TranscriptEntry>& retainedHistory) {
    // An entry that was already counted, or that would overflow the totals, is not appended, but
    // the id list may still need trimming to the new history.
    if (append(entry, true)) {
        compactRecentRecords();
        reconcileProcessedTranscriptIDs(retainedHistory);
        save();
    } else if (reconcileProcessedTranscriptIDs(retainedHistory)) {
        save();
    }
}

// Checks the snapshot's internal consistency. For example, a transcript count of 3 with 4 stored
// records fails, and so do stored records summing to 120 words against a lifetime total of 100.
bool WordUsageStore::isValid(const Snapshot& snapshot) {
    // A stored ledgerUnreadable coverage is rejected; the store only sets that state while saving
    // is turned off.
    if (snapshot.schemaVersion != currentSchemaVersion || snapshot.coverage == WordUsageCoverage::ledgerUnreadable)
        return false;
    if (snapshot.lifetimeWordTotal < 0 || snapshot.lifetimeTranscriptCount < 0) return false;
    const auto records = snapshot.recentRecords.size();
    const auto ids = snapshot.processedTranscriptIDs.size();
    if (records > maximumRecentRecords || ids > maximumProcessedTranscriptIDs) return false;
    if (hasDuplicates(snapshot.processedTranscriptIDs, [](const Uuid& id) { return id; })) return false;
    // Every stored record and every stored id stands for a counted transcript, so the count cannot
    // be smaller than either list.
    if (static_cast<std::uint64_t>(snapshot.lifetimeTranscriptCount) < std::max(records, ids)) return false;
    std::int64_t sum = 0;
    for (const auto& record : snapshot.recentRecords) {
        // The builtin writes the sum and returns true on overflow, which rejects the file.
        if (record.wordCount < 0 || __builtin_add_overflow(sum, record.wordCount, &sum)) return false;
    }
    if (hasDuplicates(snapshot.recentRecords, [](const WordUsageRecord& r) { return r.transcriptID; })) return false;
    return sum <= snapshot.lifetimeWordTotal;
}

// Rebuilds the lookup set from the loaded list, so the set and the list hold the same ids.
void WordUsageStore::restore(const Snapshot& snapshot) {
    lifetimeWords_ = snapshot.lifetimeWordTotal;
    lifetimeTranscripts_ = snapshot.lifetimeTranscriptCount;
    coverage_ = snapshot.coverage;
    recentRecords_ = snapshot.recentRecords;
    processedTranscriptIDs_ = snapshot.processedTranscriptIDs;
    processedTranscriptIDSet_ = std::set<Uuid>(processedTranscriptIDs_.begin(), processedTranscriptIDs_.end());
}

bool WordUsageStore::backfill(const std::vector<TranscriptEntry>& entries) {
    bool counted = false;
    // Walks the history oldest first, so ids and records are appended in age order. Calling append
    // before || makes it run for every entry, even after one has succeeded; publishing is off, so
    // observers hear nothing.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) counted = append(*it, false) || counted;
    if (counted) compactRecentRecords();
    return counted;
}

bool WordUsageStore::append(const TranscriptEntry& entry, bool publishing) {
    std::int64_t words = 0;
    // Refuses an entry whose words would overflow the lifetime total or whose transcript count
    // would pass the int64 maximum; the caller reads false as "nothing changed".
    if (__builtin_add_overflow(lifetimeWords_, entry.wordCount, &words) ||
        lifetimeTranscripts_ == std::numeric_limits<std::int64_t>::max())
        return false;
    // Duplicate ids are ignored; this check comes after the overflow test, and both return false.
    if (processedTranscriptIDSet_.contains(entry.id)) return false;
    if (publishing) objectWillChange_.set({});
    processedTranscriptIDSet_.insert(entry.id);
    // The id list can grow past 500 here; reconcileProcessedTranscriptIDs, which both callers run
    // afterwards, trims it.
    processedTranscriptIDs_.push_back(entry.id);
    lifetimeWords_ = words;
    ++lifetimeTranscripts_;
    // A date that is not a number could not be ordered or stored; it is kept as the reference date.
    recentRecords_.push_back(WordUsageRecord{entry.id, Date{finiteOrZero(entry.createdAt.secondsSinceReferenceDate)},
                                             entry.wordCount});
    return true;
}

// Rebuilds the id list from the history's newest 500 entries, oldest first, keeping only ids
// already counted; ids that left the history are forgotten. For example, counted {A, B, C} with
// history [C, X, A] gives [A, C]. It returns true when the list changed.
bool WordUsageStore::reconcileProcessedTranscriptIDs(const std::vector<TranscriptEntry>& history) {
    const auto newest = std::min(history.size(), maximumProcessedTranscriptIDs);
    std::vector<Uuid> kept;
    std::set<Uuid> seen;
    for (auto i = newest; i-- > 0;) {
        // A history may hold one id twice; kept twice, the ledger file would not load again.
        const Uuid& id = history[i].id;
        if (processedTranscriptIDSet_.contains(id) && seen.insert(id).second) kept.push_back(id);
    }
    if (kept == processedTranscriptIDs_) return false;
    processedTranscriptIDs_ = std::move(kept);
    processedTranscriptIDSet_ = std::set<Uuid>(processedTranscriptIDs_.begin(), processedTranscriptIDs_.end());
    return true;
}

// Sorts the records oldest first, drops those older than 16 days before the later of now and the
// newest record, then keeps only the newest 2048. For example, with now at day 20 and the newest
// record at day 19, the bound is day 4 and a record from day 3 is dropped.
bool WordUsageStore::compactRecentRecords() {
    const auto before = recentRecords_;
    std::sort(recentRecords_.begin(), recentRecords_.end(), recordOrder);
    Date reference = now_();
    // A record dated after now moves the reference forward, so the window follows the newest
    // record.
    if (!recentRecords_.empty()) reference = std::max(reference, recentRecords_.back().createdAt);
    const Date bound = reference.adding(-recentRecordWindow);
    std::erase_if(recentRecords_, [&](const WordUsageRecord& record) { return record.createdAt < bound; });
    if (recentRecords_.size() > maximumRecentRecords)
        recentRecords_.erase(recentRecords_.begin(),
                             recentRecords_.end() - static_cast<std::ptrdiff_t>(maximumRecentRecords));
    // Compared with the unsorted copy, so a pure reordering also counts as a change and leads to a
    // save.
    return recentRecords_ != before;
}

void WordUsageStore::save() const {
    // Once the ledger is found unreadable, mayPersist_ stays false for the store's whole life.
    if (!mayPersist_) return;
    try {
        FileSystem::createPrivateDirectories(fileURL_.parent_path());
        FileSystem::writeFileAtomically(fileURL_, encodeSnapshot(lifetimeWords_, lifetimeTranscripts_, coverage_,
                                                                 recentRecords_, processedTranscriptIDs_));
    } catch (const std::system_error&) {
        // The in-memory ledger stays current; the next save tries again.
    }
}

WordUsageSummary WordUsageStore::summary(Date at, const std::optional<Calendar>& givenCalendar) const {
    // One reading of the zone serves the summary's few dozen day conversions.
    const Calendar calendar = givenCalendar ? *givenCalendar : Calendar::iso8601(TimeZone::currentAsReadNow());
    WordUsageSummary result;
    result.lifetimeWords = lifetimeWords_;
    result.lifetimeTranscripts = lifetimeTranscripts_;
    result.coverage = coverage_;

    const auto week = calendar.weekInterval(at);
    // If the calendar cannot give a week interval, the result carries only the lifetime figures
    // and coverage.
    if (!week) return result;
    const auto previousWeekStart = calendar.addingWeeks(-1, week->start);
    const auto sameMomentLastWeek = calendar.addingWeeks(-1, at);
    if (!previousWeekStart || !sameMomentLastWeek) return result;
    const auto dayStarts = [&](Date weekStart) {
        std::vector<Date> days;
        for (int offset = 0; offset < 7; ++offset)
            if (auto day = calendar.addingDays(offset, weekStart)) days.push_back(*day);
        return days;
    };
    const auto currentDays = dayStarts(week->start);
    const auto previousDays = dayStarts(*previousWeekStart);
    // If any day start fails to compute, a week has fewer than 7 days and only the lifetime result
    // is returned.
    if (currentDays.size() != 7 || previousDays.size() != 7) return result;

    const Date todayStart = calendar.startOfDay(at);
    std::vector<DailyWordUsage> current, previous;
    for (const Date day : currentDays) current.push_back(DailyWordUsage{day, 0, 0});
    for (const Date day : previousDays) previous.push_back(DailyWordUsage{day, 0, 0});
    // A record's day by a search over the two weeks' day boundaries: converting each record
    // to its local day asks the time zone several times per record.
    std::array<Date, 15> boundaries{};
    std::copy(previousDays.begin(), previousDays.end(), boundaries.begin());
    std::copy(currentDays.begin(), currentDays.end(), boundaries.begin() + 7);
    // The fifteen boundaries ascend: last week's 7 day starts, this week's 7, then this week's
    // end. Slot k covers the interval from boundaries[k] up to, but not including,
    // boundaries[k+1].
    boundaries[14] = week->end;

    for (const auto& record : recentRecords_) {
        const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), record.createdAt);
        // A record before last week's start, or at or after this week's end, falls outside both
        // weeks.
        if (after == boundaries.begin() || after == boundaries.end()) continue;
        // A record on this week's Wednesday is past boundary 9, Wednesday's start, so upper_bound
        // points at 10 and index is 9, which is current[2].
        const auto index = static_cast<std::size_t>(after - boundaries.begin() - 1);
        if (index >= 7) {
            current[index - 7].wordCount += record.wordCount;
            current[index - 7].transcriptCount += 1;
            // The day buckets cover the whole week, including records after at, but the
            // week-to-date and today totals stop at at.
            if (record.createdAt <= at) {
                result.thisWeekWords += record.wordCount;
                result.thisWeekTranscripts += 1;
                if (record.createdAt >= todayStart) {
                    result.todayWords += record.wordCount;
                    result.todayTranscripts += 1;
                }
            }
        } else {
            previous[index].wordCount += record.wordCount;
            previous[index].transcriptCount += 1;
            // Last week counts toward the comparison only up to the same moment a week earlier,
            // matching how thisWeekWords stops at at.
            if (record.createdAt <= *sameMomentLastWeek) result.previousWeekToDateWords += record.wordCount;
        }
    }
    result.currentWeekDays = std::move(current);
    result.previousWeekDays = std::move(previous);
    return result;
}

// Any shape or type error throws DecodingError, which the constructor catches and treats as an
// unreadable ledger. Unknown extra keys are ignored, and the limits and consistency checks are
// left to isValid.
WordUsageStore::Snapshot WordUsageStore::decodeSnapshot(const std::string& data) {
    Json json;
    try {
        json = Json::parse(data);
    } catch (const Json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
    Snapshot snapshot;
    snapshot.schemaVersion = readInt(required(json, "schemaVersion"));
    snapshot.lifetimeWordTotal = readInt(required(json, "lifetimeWordTotal"));
    snapshot.lifetimeTranscriptCount = readInt(required(json, "lifetimeTranscriptCount"));
    const Json& coverage = required(json, "coverage");
    if (!coverage.is_string()) throw DecodingError("expected a coverage string");
    const auto parsed = fromRawValue<WordUsageCoverage>(coverage.get<std::string>());
    if (!parsed) throw DecodingError("unknown coverage");
    snapshot.coverage = *parsed;
    for (const auto& record : readArray(required(json, "recentRecords"))) snapshot.recentRecords.push_back(readRecord(record));
    for (const auto& id : readArray(required(json, "processedTranscriptIDs"))) snapshot.processedTranscriptIDs.push_back(readUuid(id));
    return snapshot;
}

}  // namespace quenly
