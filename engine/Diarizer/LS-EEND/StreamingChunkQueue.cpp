/*
 * Keeps one growing vector of floats with a read index `head_`, and hands out blocks as views
 * starting at that index. Appends go to the end, and consumed floats are dropped only when the
 * capacity would otherwise be exceeded. Example with chunk 4, left context 2, right context 1 and
 * stride 1: the stream starts with 2 zeros. After 5 samples are appended, 7 floats are unread,
 * which is one block.
 */
#include "engine/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace tessaro {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride),
      contextFloats_((leftContextLength + rightContextLength) * stride),
      chunkFloats_(chunkLength * stride),
      paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(leftContextLength * stride) {
    // With twice a block reserved, appends usually fit, and compaction happens only once the
    // consumed floats fill the spare room.
    buffer_.reserve(static_cast<std::size_t>(2 * paddedChunkFloats_));
    buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0F);
}

void StreamingChunkQueue::makeRoom(std::int64_t incoming) {
    if (buffer_.capacity() >= buffer_.size() + static_cast<std::size_t>(incoming)) return;
    // Moves the unread floats to the front; views handed out earlier now see shifted data.
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(static_cast<std::int64_t>(values.size()));
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(std::int64_t count, float value) {
    // A zero or negative count appends nothing and leaves the buffer untouched.
    if (count <= 0) return;
    makeRoom(count);
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(count), value);
}

// Does no bounds check: callers call hasChunk() first.
std::span<const float> StreamingChunkQueue::take(std::int64_t length, std::int64_t advance) {
    const std::span<const float> block(buffer_.data() + head_, static_cast<std::size_t>(length));
    head_ += advance;
    return block;
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (!hasChunk()) return std::nullopt;
    // In the example, this returns floats 0..6 and head_ moves by 4, so the 3 unread floats are
    // the next block's left and right context.
    return take(paddedChunkFloats_, chunkFloats_);
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (!hasChunk()) return std::nullopt;
    // For example, 16 unread floats with context 3 and chunk 4 give 3 chunks. The view is then 15
    // floats long, head_ moves 12, and 4 floats stay unread.
    const std::int64_t chunks = (unreadFloats() - contextFloats_) / chunkFloats_;
    return take(chunks * chunkFloats_ + contextFloats_, chunks * chunkFloats_);
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.resize(static_cast<std::size_t>(leftContextFloats_), 0.0F);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    // If the unread floats fall short of the context by more than a chunk, the quotient goes
    // negative, so it is clamped to 0.
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

}  // namespace tessaro
