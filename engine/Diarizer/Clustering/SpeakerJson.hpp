#pragma once

#include "engine/Diarizer/Clustering/RawEmbedding.hpp"
#include "engine/Diarizer/Clustering/Speaker.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// A stored speaker that cannot be read back: names the key path ("$[1].name")
// and the type expected there.
class SpeakerDecodingError : public std::runtime_error {
public:
    SpeakerDecodingError(std::string keyPath, std::string expectedType);

    const std::string& keyPath() const { return keyPath_; }
    const std::string& expectedType() const { return expectedType_; }

private:
    std::string keyPath_;
    std::string expectedType_;
};

// The stored form of speakers and raw embeddings: every key written and
// required, dates as seconds since 2001-01-01 UTC, UUIDs in upper case.
// Values are taken as stored: nothing is normalised or trimmed. Stored
// speakers come from outside, so every value is checked, and a list decodes
// all or nothing.
class SpeakerJson {
public:
    SpeakerJson() = delete;

    static std::string encode(const Speaker& speaker);
    static std::string encode(const RawEmbedding& entry);
    static std::string encode(const std::vector<Speaker>& speakers);

    static Speaker decodeSpeaker(std::string_view json);
    static RawEmbedding decodeRawEmbedding(std::string_view json);
    static std::vector<Speaker> decodeSpeakers(std::string_view json);
};

}  // namespace tessaro
