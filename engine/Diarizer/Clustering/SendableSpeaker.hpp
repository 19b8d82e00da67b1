#pragma once

#include "platform/foundation/Date.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaro {

class Speaker;

// A read-only snapshot of a speaker for display.
struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    platform::foundation::Date createdAt;
    platform::foundation::Date updatedAt;

    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    platform::foundation::Date createdAt, platform::foundation::Date updatedAt);
    // A numeric speaker identifier becomes the snapshot's number; any other
    // identifier a number derived from its hash.
    explicit SendableSpeaker(const Speaker& speaker);

    // "Speaker #<id>" when the name is empty.
    std::string label() const;

    // The absolute value of a hash, with the one value that has none mapped
    // to the largest number.
    static std::int64_t identifierFromHash(std::int64_t hash);

    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

}  // namespace tessaro

template <>
struct std::hash<tessaro::SendableSpeaker> {
    std::size_t operator()(const tessaro::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
