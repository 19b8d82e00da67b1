/*
 * Maps each streaming model variant to its stored name, display name, engine family and model
 * repository through one constant table, and builds the matching recogniser. The table is indexed
 * by the enum's numeric value, so each lookup is constant-time and entry order must follow the
 * enum's declaration order. Chunk settings come from three per-family switches. createManager
 * tries them in turn (EOU, Nemotron, then streaming Unified) and falls back to the offline Unified
 * manager. Name parsing is a linear, exact, case-sensitive scan.
 */
#include "engine/ASR/Parakeet/Streaming/ParakeetModelVariant.hpp"

#include "engine/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace tessaro {

namespace {

using V = StreamingModelVariant;

// One row per variant: the enum value, its stored name, its display name, its family and the
// repository its model files come from.
struct Entry {
    V variant;
    std::string_view raw;
    std::string_view name;
    StreamingEngineFamily family;
    Repo repository;
};

// Row i must hold the variant whose enum value is i, because entry() indexes by that value. The
// five Unified variants all share Repo::parakeetUnified, so the repository alone does not tell
// them apart.
constexpr std::array<Entry, 11> entries{{
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou160},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou320},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou1280},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming2240},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming1120},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", StreamingEngineFamily::nemotron,
     Repo::nemotronStreaming560},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
}};

// Callers must pass one of the declared enumerators, since the value is used directly as the table
// index.
const Entry& entry(V variant) { return entries[static_cast<std::size_t>(variant)]; }

// Only the two frame counts vary between Unified variants; every other argument is the same for
// all of them.
UnifiedConfig unifiedGeometry(std::int64_t chunkFrames, std::int64_t rightFrames) {
    return UnifiedConfig(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, true);
}

}  // namespace

const std::array<StreamingModelVariant, 11>& allStreamingModelVariants() {
    // Built once, on the first call, from the table's variant column, so the order matches the
    // enum's declaration order.
    static const std::array<StreamingModelVariant, 11> variants = [] {
        std::array<StreamingModelVariant, 11> all{};
        for (std::size_t i = 0; i < entries.size(); ++i) all[i] = entries[i].variant;
        return all;
    }();
    return variants;
}

std::string rawValue(StreamingModelVariant variant) { return std::string(entry(variant).raw); }

// Exact comparison against each stored name: "parakeet-eou-160ms" yields parakeetEou160ms, while
// "Parakeet-EOU-160ms" or a trailing space yields nullopt.
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text) {
    for (const Entry& candidate : entries) {
        if (candidate.raw == text) return candidate.variant;
    }
    return std::nullopt;
}

std::string rawValue(StreamingEngineFamily family) {
    switch (family) {
        case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
        case StreamingEngineFamily::nemotron: return "nemotron";
        case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
    }
    // Reached only for a value outside the three declared families, which maps to an empty string.
    return {};
}

std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text) {
    // Goes through rawValue(family), so parsing accepts exactly the strings that function
    // produces.
    for (const auto family : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron,
                              StreamingEngineFamily::parakeetUnified}) {
        if (rawValue(family) == text) return family;
    }
    return std::nullopt;
}

std::string displayName(StreamingModelVariant variant) { return std::string(entry(variant).name); }

StreamingEngineFamily engineFamily(StreamingModelVariant variant) { return entry(variant).family; }

Repo repo(StreamingModelVariant variant) { return entry(variant).repository; }

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
    switch (variant) {
        case V::parakeetEou160ms: return StreamingChunkSize::ms160;
        case V::parakeetEou320ms: return StreamingChunkSize::ms320;
        case V::parakeetEou1280ms: return StreamingChunkSize::ms1280;
        default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
    switch (variant) {
        case V::nemotron2240ms: return NemotronChunkSize::ms2240;
        case V::nemotron1120ms: return NemotronChunkSize::ms1120;
        case V::nemotron560ms: return NemotronChunkSize::ms560;
        default: return std::nullopt;
    }
}

// The arguments are chunk and right frame counts. parakeetUnified640ms uses seven chunk frames
// with one right frame, unlike the other three, which use equal counts; the offline variant falls
// to the default and gets nullopt.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    switch (variant) {
        case V::parakeetUnified2080ms: return unifiedGeometry(13, 13);
        case V::parakeetUnified1120ms: return unifiedGeometry(7, 7);
        case V::parakeetUnified320ms: return unifiedGeometry(2, 2);
        case V::parakeetUnified640ms: return unifiedGeometry(7, 1);
        default: return std::nullopt;
    }
}

std::unique_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<platform::ml::MLModelConfiguration>& configuration) {
    // An absent configuration is replaced by a default-constructed one, so every manager receives
    // a configuration value.
    const platform::ml::MLModelConfiguration chosen = configuration.value_or(platform::ml::MLModelConfiguration{});
    // Every variant matches exactly one of these three checks, except parakeetUnifiedOffline15s,
    // which matches none.
    if (const auto size = eouChunkSize(variant)) {
        return std::make_unique<StreamingEouAsrManager>(chosen, *size, StoredDefaults::StreamingEouAsrManager::eouDebounceMs,
                                                        false);
    }
    if (const auto size = nemotronChunkSize(variant)) {
        return std::make_unique<StreamingNemotronAsrManager>(chosen, *size);
    }
    if (const auto config = unifiedConfig(variant)) {
        return std::make_unique<StreamingUnifiedAsrManager>(chosen, *config, UnifiedEncoderPrecision::int8);
    }
    // Only parakeetUnifiedOffline15s reaches this point; it gets the non-streaming Unified manager
    // with the 2080ms geometry, thirteen chunk and thirteen right frames.
    return std::make_unique<UnifiedAsrManager>(chosen, unifiedGeometry(13, 13), UnifiedEncoderPrecision::int8);
}

}  // namespace tessaro
