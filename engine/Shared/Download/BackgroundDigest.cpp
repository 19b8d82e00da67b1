/*
 * Feeds bytes through a four-block BlockPipeline whose thread updates the hasher. finish drains
 * the pipeline first, so every fed byte is hashed.
 */
#include "engine/Shared/Download/BackgroundDigest.hpp"

namespace tessaro {

BackgroundDigest::BackgroundDigest(platform::crypto::Digest::Hasher start)
    : hasher_(std::move(start)), blocks_(4, [this](std::string_view block) { hasher_.update(block); }) {}

void BackgroundDigest::update(std::string_view chunk) { blocks_.push(chunk); }

std::string BackgroundDigest::finish() {
    blocks_.drain();
    return hasher_.finish();
}

}  // namespace tessaro
