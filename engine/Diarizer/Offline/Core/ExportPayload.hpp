#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

struct TimedEmbedding;

// One embedding of the embeddings export file, with its cluster (−2 when
// the assignment left it without one, −1 when it had no assignment).
struct ExportPayload {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    std::int64_t cluster = 0;

    static ExportPayload from(const TimedEmbedding& embedding, std::int64_t cluster);

    // A compact JSON array, members in field order, every number in the
    // shortest text that reads back to the same value. A non-finite number
    // is std::invalid_argument.
    static std::string encodeArray(const std::vector<ExportPayload>& payloads);
    // Requires every member with its type (std::invalid_argument otherwise).
    static std::vector<ExportPayload> decodeArray(std::string_view json);

    bool operator==(const ExportPayload&) const = default;
};

}  // namespace tessaro
