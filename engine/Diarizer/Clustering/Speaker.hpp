#pragma once

#include "engine/Diarizer/Clustering/RawEmbedding.hpp"
#include "engine/Diarizer/Clustering/SendableSpeaker.hpp"

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

// One known voice of the speaker database. Its main embedding follows new
// speech: it is the normalised mean of a short first-in, first-out history,
// blended toward the newest embedding on every update. Two speakers are equal
// when their identifiers are.
class Speaker {
public:
    // At most this many raw embeddings are kept by the operations below.
    static constexpr std::size_t maxRawEmbeddings = 50;

    // A missing identifier is a new random UUID, a missing name the
    // identifier, missing dates one reading of the clock. The embedding is
    // stored L2-normalised; one holding NaN or an infinity is DiarizerError
    // processingFailed.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, std::span<const float> currentEmbedding,
            float duration = 0, std::optional<platform::foundation::Date> createdAt = std::nullopt,
            std::optional<platform::foundation::Date> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

private:
    std::string id_;

public:
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    platform::foundation::Date createdAt;
    platform::foundation::Date updatedAt;
    std::int64_t updateCount;
    std::vector<RawEmbedding> rawEmbeddings;  // oldest first
    bool isPermanent = false;

    // Folds one segment in: the history gains the normalised embedding, and
    // the main embedding becomes the normalised alpha * mean + (1 - alpha) *
    // newest. An embedding without energy, or holding a non-finite value,
    // changes nothing at all.
    void updateMainEmbedding(float segmentDuration, std::span<const float> embedding,
                             platform::foundation::Uuid segmentId, float alpha);
    // Appends to the history (dropping its first entry at the cap) and
    // recalculates the main embedding; an entry without energy is ignored.
    void addRawEmbedding(RawEmbedding entry);
    std::optional<RawEmbedding> removeRawEmbedding(const platform::foundation::Uuid& segmentId);
    // The main embedding becomes the normalised mean of the history entries as
    // long as the first one; an empty history changes nothing.
    void recalculateMainEmbedding();
    // Absorbs the other's history (the 50 newest beyond the cap), duration and
    // update count; the other's permanence is not carried over.
    void mergeWith(const Speaker& other, std::optional<std::string> keepName);

    SendableSpeaker toSendable() const { return SendableSpeaker(*this); }

    bool operator==(const Speaker& other) const { return id_ == other.id_; }

private:
    void appendRawEmbedding(RawEmbedding entry);
};

}  // namespace tessaro

template <>
struct std::hash<tessaro::Speaker> {
    std::size_t operator()(const tessaro::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};
