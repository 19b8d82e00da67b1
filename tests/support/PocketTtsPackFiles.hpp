#pragma once

#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The files of a PocketTTS language pack's "constants_bin" folder.
namespace testsupport::pocket_tts {

inline std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * sizeof(float), '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// value(i) = start + i × step, so a test can tell every value and its place.
inline std::vector<float> ramp(std::size_t count, float start = 0, float step = 1) {
    std::vector<float> values(count);
    for (std::size_t index = 0; index < count; ++index) values[index] = start + static_cast<float>(index) * step;
    return values;
}

inline std::string cacheName(int layer) { return "transformer.layers." + std::to_string(layer) + ".self_attn/cache"; }
inline std::string offsetName(int layer) { return "transformer.layers." + std::to_string(layer) + ".self_attn/offset"; }

inline std::string int64Bytes(std::int64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// A shipped voice of `layers` layers with a cache of `sequence` positions: layer
// i's cache values count up from i × 1000, its offset is `offset` + i.
inline SafetensorsWriter voiceWriter(int layers, std::int64_t sequence, std::int64_t offset = 125) {
    SafetensorsWriter writer;
    const auto values = static_cast<std::size_t>(2 * sequence * 16 * 64);
    for (int layer = 0; layer < layers; ++layer) {
        writer.add(cacheName(layer), "F32", {2, 1, sequence, 16, 64},
                   floatBytes(ramp(values, static_cast<float>(layer) * 1000)));
        writer.add(offsetName(layer), "I64", {1}, int64Bytes(offset + layer));
    }
    return writer;
}

// A whole "constants_bin" folder below `pack`: the two float files, the
// tokenizer's bytes and, when given, "bos_before_voice.bin".
inline std::filesystem::path writeConstants(const TemporaryFolder& folder, const std::filesystem::path& pack,
                                            const std::string& tokenizerModel, int tableRows = 2,
                                            bool withBosBeforeVoice = true) {
    folder.write(pack / "constants_bin" / "bos_emb.bin", floatBytes(ramp(32, 0.5F)));
    folder.write(pack / "constants_bin" / "text_embed_table.bin",
                 floatBytes(ramp(static_cast<std::size_t>(tableRows) * 1024, 0, 0.25F)));
    folder.write(pack / "constants_bin" / "tokenizer.model", tokenizerModel);
    if (withBosBeforeVoice) folder.write(pack / "constants_bin" / "bos_before_voice.bin", floatBytes(ramp(1024, -1)));
    return folder / pack;
}

}  // namespace testsupport::pocket_tts
