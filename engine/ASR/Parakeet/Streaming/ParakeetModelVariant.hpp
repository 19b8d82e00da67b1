#pragma once

#include "engine/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "engine/Repo.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// Every streaming model configuration the engine offers, by a stable name
// that can be stored and shown.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

// The model family behind a variant.
enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

const std::array<StreamingModelVariant, 11>& allStreamingModelVariants();
// "parakeet-eou-160ms", ...; exact and case-sensitive.
std::string rawValue(StreamingModelVariant variant);
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text);
std::string rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text);

std::string displayName(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
// Each family's chunk setting; none for the other families.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// Streaming Unified variants only; the offline one has none.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// The variant's recogniser with `configuration` (a fresh default one when
// none is given), not loaded yet.
std::unique_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant,
    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace tessaro
