/*
 * Builds display snapshots of speakers and gives each one an int64 number. An identifier that is a
 * base-10 integer keeps its own value, sign included; any other identifier gets a non-negative
 * number derived from std::hash of the string.
 */
#include "engine/Diarizer/Clustering/SendableSpeaker.hpp"

#include "engine/Diarizer/Clustering/Speaker.hpp"
#include "engine/Diarizer/Clustering/SpeakerIdentifier.hpp"

#include <limits>

namespace tessaro {
namespace {

std::int64_t snapshotId(const std::string& id) {
    if (const auto number = numericSpeakerId(id)) return *number;
    // std::hash results are only required to stay the same within one run of the program, so a
    // derived number need not match across runs.
    return SendableSpeaker::identifierFromHash(static_cast<std::int64_t>(std::hash<std::string>{}(id)));
}

}  // namespace

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 platform::foundation::Date createdAt, platform::foundation::Date updatedAt)
    : id(id), name(std::move(name)), duration(duration), mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt), updatedAt(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(snapshotId(speaker.id()), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

std::int64_t SendableSpeaker::identifierFromHash(std::int64_t hash) {
    // Negating the int64 minimum would overflow, so that one value maps to the maximum; any other
    // negative hash, such as -7, becomes 7.
    if (hash == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return hash < 0 ? -hash : hash;
}

}  // namespace tessaro
