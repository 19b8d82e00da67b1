#pragma once

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

#include <cstddef>
#include <vector>

namespace tessaro {

// One segment's embedding kept in a speaker's history.
class RawEmbedding {
public:
    // Stores the embedding L2-normalised. Both refuse an embedding holding NaN
    // or an infinity with DiarizerError processingFailed.
    RawEmbedding(platform::foundation::Uuid segmentId, std::vector<float> embedding,
                 platform::foundation::Date timestamp);
    // Keeps the embedding as given, for values read back from storage.
    static RawEmbedding restored(platform::foundation::Uuid segmentId, std::vector<float> embedding,
                                 platform::foundation::Date timestamp);

    const platform::foundation::Uuid& segmentId() const { return segmentId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    platform::foundation::Date timestamp() const { return timestamp_; }

private:
    struct AsStored {};
    RawEmbedding(AsStored, platform::foundation::Uuid segmentId, std::vector<float> embedding,
                 platform::foundation::Date timestamp);

    platform::foundation::Uuid segmentId_;
    std::vector<float> embedding_;
    platform::foundation::Date timestamp_;
};

// The `capacity` newest entries of a joined history, oldest first, so that a
// later addition at the cap drops the oldest. Entries with equal timestamps
// keep their order. A joined list within the capacity is returned unchanged;
// a capacity below 1 keeps nothing.
std::vector<RawEmbedding> retainNewest(std::vector<RawEmbedding> joined, std::ptrdiff_t capacity);

}  // namespace tessaro
