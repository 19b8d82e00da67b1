#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// A FIFO of rows (samples, or mel frames of `stride` floats) that hands out
// overlapping blocks: each block is a chunk plus its left and right context,
// and the read position advances by whole chunks. The stream starts with
// left-context zeros. A negative right context shortens the context.
class StreamingChunkQueue {
public:
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    void append(std::int64_t count, float value);

    // One block, or none when fewer floats than a block are unread. The view
    // stays valid until the next append.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk at once, with the context of the last one.
    std::optional<std::span<const float>> popAllChunks();
    // Back to a stream of left-context zeros; the capacity is kept.
    void reset();

    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer_.size()) - head_; }
    std::int64_t readyChunks() const;
    bool isEmpty() const { return buffer_.empty(); }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }

    std::int64_t stride() const { return stride_; }
    std::int64_t contextFloats() const { return contextFloats_; }
    std::int64_t chunkFloats() const { return chunkFloats_; }
    std::int64_t paddedChunkFloats() const { return paddedChunkFloats_; }
    std::int64_t leftContextFloats() const { return leftContextFloats_; }
    std::int64_t head() const { return head_; }
    const std::vector<float>& buffer() const { return buffer_; }

private:
    // Drops the consumed floats when `incoming` more would outgrow the capacity.
    void makeRoom(std::int64_t incoming);
    std::span<const float> take(std::int64_t length, std::int64_t advance);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t paddedChunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

}  // namespace tessaro
