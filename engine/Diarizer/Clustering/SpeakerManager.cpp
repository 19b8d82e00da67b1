/*
 * Keeps the map from speaker identifier to Speaker and decides where each new embedding goes.
 * assignSpeaker checks and L2-normalises the embedding, and nearestSpeaker scans every speaker by
 * cosine distance. A close enough match goes to updateExistingSpeaker; otherwise createSpeaker
 * founds a new speaker if the speech is long enough. New identifiers are decimal strings taken
 * from nextSpeakerId_. initializeKnownSpeakers, upsertSpeaker and reset move that counter past the
 * numeric identifiers they accept. The maintenance methods edit the map by identifier, and the
 * isPermanent flag can block removal, merging and overwriting.
 */
#include "engine/Diarizer/Clustering/SpeakerManager.hpp"

#include "engine/Diarizer/Clustering/FiniteEmbedding.hpp"
#include "engine/Diarizer/Clustering/ShortestNumber.hpp"
#include "engine/Diarizer/Clustering/SpeakerIdentifier.hpp"
#include "engine/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/StoredDefaults.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using platform::foundation::Date;
using platform::foundation::Uuid;

// Distance reported when no speaker is held, so any threshold comparison against it fails.
constexpr float infinity = std::numeric_limits<float>::infinity();
// Weight handed to Speaker::updateMainEmbedding whenever a joining embedding is close enough to
// also update the speaker.
constexpr float updateAlpha = 0.9f;
// Ceiling for numbered identifiers; successor and createSpeaker stop here instead of overflowing.
constexpr std::int64_t largestId = std::numeric_limits<std::int64_t>::max();

// Stored identifiers can be any number: the counter stops at the largest.
std::int64_t successor(std::int64_t value) { return value == largestId ? largestId : value + 1; }

// Formats a float with a fixed count of decimals for log lines, returning only the characters
// to_chars wrote; fixed(12.345f, 1) gives "12.3".
std::string fixed(float value, int decimals) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, written.ptr);
}

}  // namespace

// The counter starts at the stored default and highestSpeakerId_ at 0 until speakers are created,
// seeded or upserted.
SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_(std::string(LoggerCategories::speakerManager)),
      nextSpeakerId_(StoredDefaults::SpeakerManager::nextSpeakerId) {}

// Linear scan over the whole map. The sum of squares of the query is computed once and reused for
// every speaker. Because the test is strictly less than, an earlier speaker wins ties in the map's
// unspecified order, and a NaN distance is never chosen. An empty map yields no identifier and an
// infinite distance.
SpeakerManager::SpeakerMatch SpeakerManager::nearestSpeaker(std::span<const float> embedding) const {
    const std::string* best = nullptr;
    float bestDistance = infinity;
    const float embeddingSquares = SpeakerUtilities::sumOfSquares(embedding);
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding, embeddingSquares);
        if (distance < bestDistance) {
            best = &id;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return {std::nullopt, infinity};
    return {*best, bestDistance};
}

// Returns nothing when the size is wrong, a value is not finite, or no speaker matches and the
// speech is too short. Example with threshold 0.65: a nearest distance of 0.5 joins that speaker,
// while 0.7 creates a new one only if speechDuration is at least minSpeechDuration.
std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> speakerThreshold,
                                                     std::optional<std::string> /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    // Normalising an infinite value gives NaN, which would poison a speaker for good.
    if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
        logger_.error("Embedding contains NaN or Inf");
        return std::nullopt;
    }
    std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    // A threshold given for this call replaces the member for this call only.
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    const SpeakerMatch nearest = nearestSpeaker(normalized);
    // Strictly below the threshold joins, whereas findSpeaker also accepts a distance equal to it.
    if (nearest.id && nearest.distance < threshold) {
        updateExistingSpeaker(*nearest.id, normalized, speechDuration, nearest.distance);
        // Looked up again so the caller gets a copy that already includes the update.
        return getSpeaker(*nearest.id);
    }
    // The nearest distance is passed on only for the creation log line.
    if (speechDuration >= minSpeechDuration) return createSpeaker(std::move(normalized), speechDuration, nearest.distance);
    logger_.debug("Audio segment too short (" + shortestNumber(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

// Fails only when every number from the counter up to largestId is already held.
std::optional<Speaker> SpeakerManager::createSpeaker(std::vector<float> embedding, float speechDuration,
                                                     float distance) {
    // Seeding can leave a held number at or above the counter; a new speaker
    // never replaces a held one.
    std::int64_t number = nextSpeakerId_;
    // Example: with the counter at 3 and "3" and "4" held, the loop picks 5 and the counter
    // becomes 6.
    while (speakerDatabase_.contains(std::to_string(number))) {
        if (number == largestId) {
            logger_.error("No free speaker identifier after " + std::to_string(nextSpeakerId_));
            return std::nullopt;
        }
        ++number;
    }
    const std::string id = std::to_string(number);
    nextSpeakerId_ = successor(number);
    highestSpeakerId_ = std::max(highestSpeakerId_, number);
    const Date now = Date::now();
    // The embedding is copied into the speaker here, before the next line moves it into the first
    // raw embedding.
    Speaker speaker(id, "Speaker " + id, embedding, speechDuration, now, now, false);
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), std::move(embedding), Date::now()));
    const auto stored = speakerDatabase_.emplace(id, std::move(speaker)).first;
    logger_.info("Created new speaker " + id + " (distance to closest: " + shortestNumber(distance) + ")");
    // Returns a copy; later changes to the stored speaker do not reach the caller.
    return stored->second;
}

// Called only after the distance fell below the speaker threshold. A distance below
// embeddingThreshold also updates the stored embedding under a fresh segment UUID; otherwise only
// the duration and timestamp change.
void SpeakerManager::updateExistingSpeaker(const std::string& id, std::span<const float> embedding,
                                           float speechDuration, float distance) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& speaker = found->second;
    if (distance < embeddingThreshold) {
        speaker.updateMainEmbedding(speechDuration, embedding, Uuid::random(), updateAlpha);
        return;
    }
    speaker.duration += speechDuration;
    speaker.updatedAt = Date::now();
}

// Unlike assignSpeaker, the embedding is neither validated nor normalised here, and a distance
// equal to the threshold still matches.
SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                         std::optional<float> speakerThreshold) const {
    const SpeakerMatch nearest = nearestSpeaker(embedding);
    if (nearest.id && nearest.distance <= speakerThreshold.value_or(this->speakerThreshold)) return nearest;
    return {std::nullopt, infinity};
}

// Computes each distance the same way as nearestSpeaker. stable_sort keeps the map's iteration
// order among speakers at equal distance.
std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    std::span<const float> embedding, std::optional<float> speakerThreshold) const {
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    std::vector<MatchingSpeaker> matches;
    const float embeddingSquares = SpeakerUtilities::sumOfSquares(embedding);
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding, embeddingSquares);
        if (distance <= threshold) matches.push_back({id, distance});
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
    return matches;
}

// Identifiers come back in the map's unspecified order; permanentSpeakerIds sorts them.
std::vector<std::string> SpeakerManager::findSpeakers(const SpeakerPredicate& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (predicate(speaker)) ids.push_back(id);
    }
    return ids;
}

// The finiteness pass runs first, so a bad record throws before reset can clear anything. Records
// of the wrong size are only logged and skipped.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // A record's embedding is a public field: checked before anything changes.
    for (const Speaker& speaker : speakers) FiniteEmbedding::checked(speaker.currentEmbedding);
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    // Counts only identifiers accepted from this list, so held identifiers outside it do not raise
    // the counter. createSpeaker steps over any collision later. Example: accepting "2" and "7"
    // sets the counter to 8; accepting none sets it to 1.
    std::int64_t highestAccepted = 0;
    for (const Speaker& speaker : speakers) {
        if (speaker.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + speaker.id() + " - invalid embedding size: " +
                            std::to_string(speaker.currentEmbedding.size()));
            continue;
        }
        acceptKnownSpeaker(speaker, mode, preserveIfPermanent, highestAccepted);
    }
    highestSpeakerId_ = highestAccepted;
    nextSpeakerId_ = successor(highestAccepted);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Branch order matters. An unknown identifier is inserted. Skip mode leaves a held one alone. A
// permanent held speaker is protected when preserveIfPermanent is set, which includes permanent
// speakers kept by a reset. Otherwise merge mode merges and any other mode overwrites.
void SpeakerManager::acceptKnownSpeaker(const Speaker& speaker, SpeakerInitializationMode mode,
                                        bool preserveIfPermanent, std::int64_t& highestAccepted) {
    const std::string& id = speaker.id();
    const auto held = speakerDatabase_.find(id);
    if (held == speakerDatabase_.end()) {
        speakerDatabase_.emplace(id, speaker);
    } else if (mode == SpeakerInitializationMode::skip) {
        logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
        return;
    } else if (held->second.isPermanent && preserveIfPermanent) {
        if (mode == SpeakerInitializationMode::merge) {
            logger_.warning("Failed to merge Speaker " + id + " into Speaker " + id +
                            " because the existing speaker is permanent. Skipping");
        } else {
            logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
        }
        return;
    } else if (mode == SpeakerInitializationMode::merge) {
        logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
        held->second.mergeWith(speaker, speaker.name);
    } else {
        logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
        held->second = speaker;
    }
    // Reached only when the speaker was inserted, merged or overwritten, so skipped records never
    // raise the counter.
    if (const auto number = numericSpeakerId(id)) highestAccepted = std::max(highestAccepted, *number);
    logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size()) +
                 " raw embeddings");
}

// Keeping permanent speakers recomputes the counter from their numeric identifiers: keeping "4"
// and a non-numeric "alice" gives highest 4 and next 5. A full clear restores the stored default.
void SpeakerManager::reset(bool keepIfPermanent) {
    if (keepIfPermanent) {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        highestSpeakerId_ = 0;
        for (const auto& [id, speaker] : speakerDatabase_) {
            if (const auto number = numericSpeakerId(id)) highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        }
        nextSpeakerId_ = successor(highestSpeakerId_);
    } else {
        speakerDatabase_.clear();
        nextSpeakerId_ = StoredDefaults::SpeakerManager::nextSpeakerId;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

// Forwards every field of the record, so its timestamps and permanence are kept instead of
// defaulted.
void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// Throws on a non-finite embedding before touching the map, as initializeKnownSpeakers does.
void SpeakerManager::upsertSpeaker(const std::string& id, std::optional<std::string> name,
                                   std::span<const float> currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Date> createdAt, std::optional<Date> updatedAt, bool isPermanent) {
    FiniteEmbedding::checked(currentEmbedding);
    const auto held = speakerDatabase_.find(id);
    // An update keeps createdAt and keeps the name unless a new one is given. Permanence can be
    // switched on but never off here.
    if (held != speakerDatabase_.end()) {
        Speaker& speaker = held->second;
        speaker.currentEmbedding.assign(currentEmbedding.begin(), currentEmbedding.end());
        speaker.duration = duration;
        speaker.rawEmbeddings = std::move(rawEmbeddings);
        speaker.updateCount = updateCount;
        speaker.updatedAt = updatedAt.value_or(Date::now());
        if (name) speaker.name = std::move(*name);
        speaker.isPermanent = speaker.isPermanent || isPermanent;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    // A new speaker without a name is named by its identifier.
    Speaker speaker(id, name ? std::move(*name) : id, currentEmbedding, duration, createdAt, updatedAt, isPermanent);
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    speaker.updateCount = updateCount;
    speakerDatabase_.emplace(id, std::move(speaker));
    // Raises the counter but never lowers it: with the counter at 3, inserting "10" moves it to
    // 11, and then inserting "5" leaves it at 11.
    if (const auto number = numericSpeakerId(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        nextSpeakerId_ = std::max(nextSpeakerId_, successor(*number));
    }
    logger_.info("Inserted new speaker: " + id);
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Copies every speaker in the map's unspecified order.
std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) speakers.push_back(entry.second);
    return speakers;
}

// Returns a copy, so edits to it do not change the database.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) return std::nullopt;
    return found->second;
}

// An unknown identifier is logged as a warning and nothing changes; revokePermanence behaves the
// same way.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

// Clears the flag on every speaker without logging.
void SpeakerManager::resetPermanentFlags() {
    for (auto& entry : speakerDatabase_) entry.second.isPermanent = false;
}

// Sorted in plain string order, as speakerIds is.
std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids = findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Returns silently on identical identifiers, a missing speaker, or a permanent source when
// stopIfPermanent is set. A permanent destination is never checked. The source is erased after its
// data is merged, and the identifier counters stay as they are.
void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  std::optional<std::string> mergedName, bool stopIfPermanent) {
    if (source == destination) return;
    const auto from = speakerDatabase_.find(source);
    const auto into = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || into == speakerDatabase_.end()) return;
    if (stopIfPermanent && from->second.isPermanent) return;
    into->second.mergeWith(from->second, std::move(mergedName));
    speakerDatabase_.erase(from);
}

// keepIfPermanent turns a removal of a permanent speaker into a logged warning.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    if (keepIfPermanent && found->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    logger_.info("Removing speaker: " + id);
    speakerDatabase_.erase(found);
}

// Iterates a copied list, so erasing from the map cannot disturb the loop. Permanent speakers are
// skipped before the predicate is called, so the predicate never sees them.
template <typename Predicate>
void SpeakerManager::removeWhere(const Predicate& shouldRemove, bool keepIfPermanent, const std::string& reason) {
    for (const Speaker& speaker : getSpeakerList()) {
        if (keepIfPermanent && speaker.isPermanent) continue;
        if (!shouldRemove(speaker)) continue;
        logger_.info("Removing speaker " + speaker.id() + reason);
        speakerDatabase_.erase(speaker.id());
    }
}

// Only speakers updated strictly before `since` are removed.
void SpeakerManager::removeSpeakersInactive(Date since, bool keepIfPermanent) {
    removeWhere([since](const Speaker& speaker) { return speaker.updatedAt < since; }, keepIfPermanent,
                " due to inactivity");
}

// Counts back from now: 3600 removes speakers whose last update is more than an hour old.
void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    removeSpeakersInactive(Date::now().adding(-seconds), keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent) {
    removeWhere(predicate, keepIfPermanent, " based on predicate");
}

// Compares each unordered pair once, in map order, with a strict threshold. Nothing is merged
// here, and a speaker can appear in several pairs. Each pair names the speaker to merge first and
// its destination second.
std::vector<SpeakerManager::MergePair> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                          bool excludeIfBothPermanent) const {
    const float threshold = speakerThreshold.value_or(this->speakerThreshold);
    std::vector<const Speaker*> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) speakers.push_back(&entry.second);
    std::vector<MergePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const Speaker& earlier = *speakers[i];
            const Speaker& later = *speakers[j];
            if (excludeIfBothPermanent && earlier.isPermanent && later.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + earlier.id() + " and " + later.id() +
                             " as both are permanent");
                continue;
            }
            // Written as a negated less-than so that a NaN distance is skipped as well.
            if (!(SpeakerUtilities::cosineDistance(earlier.currentEmbedding, later.currentEmbedding) < threshold)) {
                continue;
            }
            // Only a permanent speaker alone draws the other into it; otherwise
            // the later merges into the earlier.
            if (later.isPermanent && !earlier.isPermanent) {
                pairs.push_back({earlier.id(), later.id()});
            } else {
                pairs.push_back({later.id(), earlier.id()});
            }
        }
    }
    return pairs;
}

// Average confidence is the mean update count divided by 10. Example: counts 5, 10 and 30 give 45
// / 3 / 10 = 1.5, which is logged as "1.50" but returned capped at 1.0.
SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
    if (speakerDatabase_.empty()) return {0, 0.0f, 0.0f, 0};
    const auto count = static_cast<std::int64_t>(speakerDatabase_.size());
    float totalDuration = 0.0f;
    double totalUpdates = 0.0;  // stored counts can be any size; a sum in double cannot overflow
    std::int64_t withHistory = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        totalDuration += speaker.duration;
        totalUpdates += static_cast<double>(speaker.updateCount);
        if (!speaker.rawEmbeddings.empty()) ++withHistory;
    }
    const float confidence = static_cast<float>(totalUpdates) / static_cast<float>(count) / 10.0f;
    logger_.info("Global stats - Speakers: " + std::to_string(count) + ", Duration: " + fixed(totalDuration, 1) +
                 "s, Avg confidence: " + fixed(confidence, 2) + ", With history: " + std::to_string(withHistory));
    return {count, totalDuration, std::min(confidence, 1.0f), withHistory};
}

// Moves the first history entry with the given segment UUID from one speaker to the end of the
// other's history. Neither speaker's duration nor embedding changes. Returns false, after a
// warning, when either speaker or the segment is missing.
bool SpeakerManager::reassignSegment(const Uuid& segmentId, const std::string& from, const std::string& to) {
    const auto source = speakerDatabase_.find(from);
    const auto destination = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second.rawEmbeddings;
    const auto found = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    if (found == history.end()) {
        logger_.warning("Segment " + segmentId.string() + " not found in speaker " + from);
        return false;
    }
    // Taken out before it is appended: the two speakers may be one.
    RawEmbedding entry = std::move(*found);
    history.erase(found);
    destination->second.rawEmbeddings.push_back(std::move(entry));
    logger_.info("Reassigned segment " + segmentId.string() + " from " + from + " to " + to);
    return true;
}

}  // namespace tessaro
