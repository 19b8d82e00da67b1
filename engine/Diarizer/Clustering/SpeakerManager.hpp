#pragma once

#include "engine/Diarizer/Clustering/RawEmbedding.hpp"
#include "engine/Diarizer/Clustering/Speaker.hpp"
#include "engine/Diarizer/Clustering/SpeakerInitializationMode.hpp"
#include "engine/Shared/AppLogger.hpp"

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaro {

// The speaker database of the online diarizer: decides for every new
// embedding whether it joins a known speaker, also moves that speaker's
// embedding, or founds a new speaker numbered 1, 2, 3 and so on. A plain
// value without a lock; its owner serialises every call.
class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    using SpeakerPredicate = std::function<bool(const Speaker&)>;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance;
    };
    struct MatchingSpeaker {
        std::string id;
        float distance;
    };
    struct MergePair {
        std::string speakerToMerge;
        std::string destination;
    };
    struct GlobalStats {
        std::int64_t totalSpeakers;
        float totalDuration;
        float averageConfidence;
        std::int64_t speakersWithHistory;
    };

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    // An embedding joins its nearest speaker at a distance below this.
    float speakerThreshold;
    // A joining embedding also updates the speaker's embeddings below this.
    float embeddingThreshold;
    // Least speech, in seconds, that may found a new speaker.
    float minSpeechDuration;
    // Carried for the owner; no rule here reads it.
    float minEmbeddingUpdateDuration;

    // The matched speaker after its update, or the created one. `confidence`
    // and `newName` take no part in the decision or the new speaker's name.
    std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         std::optional<std::string> newName = std::nullopt);
    // The nearest speaker at a distance of at most the threshold.
    SpeakerMatch findSpeaker(std::span<const float> embedding,
                             std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker within the threshold, nearest first.
    std::vector<MatchingSpeaker> findMatchingSpeakers(std::span<const float> embedding,
                                                      std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const SpeakerPredicate& predicate) const;

    // Brings known speakers in; the next created identifier follows the
    // largest numeric identifier accepted from the list. A speaker whose
    // embedding holds NaN or an infinity fails the whole call with
    // DiarizerError processingFailed before anything changes, as it does
    // for upsertSpeaker.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent);
    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, std::optional<std::string> name, std::span<const float> currentEmbedding,
                       float duration, std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                       std::optional<platform::foundation::Date> createdAt,
                       std::optional<platform::foundation::Date> updatedAt, bool isPermanent);

    bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    // Sorted in plain string order, so "10" comes before "2".
    std::vector<std::string> speakerIds() const;
    const std::unordered_map<std::string, Speaker>& getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    // Maintenance of a database once speakers exist.
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    std::vector<std::string> permanentSpeakerIds() const;
    void mergeSpeaker(const std::string& source, const std::string& destination,
                      std::optional<std::string> mergedName, bool stopIfPermanent);
    void removeSpeaker(const std::string& id, bool keepIfPermanent);
    void removeSpeakersInactive(platform::foundation::Date since, bool keepIfPermanent);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent);
    void removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent = true);
    std::vector<MergePair> findMergeablePairs(std::optional<float> speakerThreshold,
                                              bool excludeIfBothPermanent) const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    GlobalStats getGlobalSpeakerStats() const;
    bool reassignSegment(const platform::foundation::Uuid& segmentId, const std::string& from,
                         const std::string& to);

private:
    SpeakerMatch nearestSpeaker(std::span<const float> embedding) const;
    std::optional<Speaker> createSpeaker(std::vector<float> embedding, float speechDuration, float distance);
    void updateExistingSpeaker(const std::string& id, std::span<const float> embedding, float speechDuration,
                               float distance);
    void acceptKnownSpeaker(const Speaker& speaker, SpeakerInitializationMode mode, bool preserveIfPermanent,
                            std::int64_t& highestAccepted);
    // Walks a snapshot, so the predicate sees each speaker once.
    template <typename Predicate>
    void removeWhere(const Predicate& shouldRemove, bool keepIfPermanent, const std::string& reason);

    AppLogger logger_;
    std::unordered_map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_;
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace tessaro
