#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// How much audio one enhancer call consumes: one 16 ms frame or sixteen.
enum class LocalVqeChunk { realtime16ms, batch256ms };

inline constexpr std::array<LocalVqeChunk, 2> allLocalVqeChunks{LocalVqeChunk::realtime16ms,
                                                                LocalVqeChunk::batch256ms};

std::string_view rawValue(LocalVqeChunk chunk);
std::optional<LocalVqeChunk> localVqeChunkFromRawValue(std::string_view text);
int samplesPerCall(LocalVqeChunk chunk);
int framesPerCall(LocalVqeChunk chunk);

}  // namespace tessaro
