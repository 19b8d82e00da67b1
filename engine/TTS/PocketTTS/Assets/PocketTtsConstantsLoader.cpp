/*
 * Reads a PocketTTS language pack's raw assets from its "constants_bin" folder. load checks each
 * flat float file by its byte length: the BOS embedding must hold exactly 32 floats, the text
 * embedding table a whole number of 1024-float rows, and the optional bos_before_voice exactly
 * 1024. The SentencePiece tokenizer is built from its model file. loadVoice reduces the voice name
 * to letters, digits and underscores and parses the safetensors header with bounds checks. It then
 * gathers each layer's attention cache and offset tensors, requires layer indices 0 … n−1 with one
 * shared shape, and copies the values out. Every shape, type or size fault becomes a LoadError.
 */
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/JsonText.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

namespace tessaro {
namespace {

using LoadError = PocketTtsConstantsLoader::LoadError;
using platform::foundation::FileSystem;
using Integers = std::vector<std::int64_t>;

// Bounds every 64-bit check below and caps sizes reported in errors.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
// The row length of the text embedding table, and also the exact length of bos_before_voice.
constexpr std::int64_t rowSize = 1024;
constexpr std::string_view layerPrefix = "transformer.layers.";

// A function-local static, built on first use and shared afterwards.
const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::pocketTtsConstantsLoader)};
    return shared;
}

std::int64_t byteLength(const std::string& bytes) { return static_cast<std::int64_t>(bytes.size()); }

// Reinterprets raw bytes as native-order floats through memcpy, so unaligned data is fine. A count
// of 0 skips the copy.
std::vector<float> floatsOf(const char* bytes, std::size_t count) {
    std::vector<float> values(count);
    if (count > 0) std::memcpy(values.data(), bytes, count * sizeof(float));
    return values;
}

// The count is bytes / 4 rounded down, so 1–3 trailing bytes are ignored. For example, 130 bytes
// still count as 32 floats.
std::vector<float> loadFloatArray(const std::filesystem::path& file, std::int64_t expectedCount, const std::string& name) {
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);
    const std::string bytes = FileSystem::readFile(file);
    const std::int64_t count = byteLength(bytes) / 4;
    if (count != expectedCount) throw LoadError::invalidSize(name, expectedCount, count);
    return floatsOf(bytes.data(), static_cast<std::size_t>(count));
}

// Accepts any non-empty whole number of rows; 8192 bytes give 2048 floats, which is two rows. The
// error reports the row length as the expected value.
std::vector<float> loadFloatArrayMultipleOf(const std::filesystem::path& file, std::int64_t rows, const std::string& name) {
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);
    const std::string bytes = FileSystem::readFile(file);
    const std::int64_t count = byteLength(bytes) / 4;
    if (count == 0 || count % rows != 0) throw LoadError::invalidSize(name, rows, count);
    return floatsOf(bytes.data(), static_cast<std::size_t>(count));
}

// A missing file is not an error. It is logged, and the bundle's field stays empty.
std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constants) {
    const auto file = constants / "bos_before_voice.bin";
    if (!std::filesystem::exists(file)) {
        logger().debug("PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
                       "until the language pack is updated");
        return std::nullopt;
    }
    return loadFloatArray(file, rowSize, "bos_before_voice");
}

// A path ending in a separator has an empty filename, so "packs/en/" gives "en" from its parent.
std::string lastPathComponent(const std::filesystem::path& directory) {
    const auto name = directory.filename();
    return (name.empty() ? directory.parent_path().filename() : name).string();
}

std::string listText(const Integers& numbers) {
    std::string text = "[";
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        if (index > 0) text += ", ";
        text += std::to_string(numbers[index]);
    }
    return text + "]";
}

// A JSON number that is a whole signed 64-bit value.
std::optional<std::int64_t> wholeInteger(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(int64Max)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    const double number = value.get<double>();
    // 2^63 is the first double past the signed range.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

struct SafetensorsTensor {
    std::string dtype;
    Integers shape;
    std::size_t byteOffset = 0;  // from the file's start
    std::size_t byteCount = 0;
};

using TensorMap = std::map<std::string, SafetensorsTensor>;

// One non-integer element rejects the whole array; an empty array gives an empty list.
std::optional<Integers> integersOf(const nlohmann::json& array) {
    Integers numbers;
    for (const auto& element : array) {
        const auto number = wholeInteger(element);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

// Turns one header entry into absolute byte bounds. With a 100-byte header, data starts at 108, so
// offsets [0, 4096] cover bytes 108 … 4204, and that end must not pass the file size.
SafetensorsTensor parseTensor(const std::string& name, const nlohmann::json& value, std::int64_t dataStart,
                              std::int64_t fileSize, const std::string& prefix) {
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
        offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
        throw LoadError::malformed(prefix + "malformed entry '" + name + "'");
    }
    auto dimensions = integersOf(*shape);
    if (!dimensions) throw LoadError::malformed(prefix + "bad shape for '" + name + "'");
    const auto span = integersOf(*offsets);
    if (!span) throw LoadError::malformed(prefix + "bad offsets for '" + name + "'");
    const std::int64_t begin = (*span)[0];
    const std::int64_t end = (*span)[1];
    // A reversed span is refused before any bound is computed.
    if (end < begin) throw LoadError::invalidSize(prefix + "negative span for '" + name + "'", begin, end);
    // Wide arithmetic: a begin before the data section or a sum past 64 bits is refused, never read.
    const __int128 start = static_cast<__int128>(dataStart) + begin;
    const __int128 stop = start + (static_cast<__int128>(end) - begin);
    if (begin < 0 || stop > fileSize) {
        // The reported end is clamped to int64, since stop can exceed it.
        const std::int64_t actual = stop > int64Max ? int64Max : static_cast<std::int64_t>(stop);
        throw LoadError::invalidSize(prefix + "tensor '" + name + "' overflows file", fileSize, actual);
    }
    return {dtype->get<std::string>(), std::move(*dimensions), static_cast<std::size_t>(start),
            static_cast<std::size_t>(stop - start)};
}

// The first 8 bytes hold the header length, little-endian. The loop runs from byte 7 down to byte
// 0, so bytes 0x64 00 00 00 00 00 00 00 give 100. The JSON header follows, and tensor data starts
// right after it.
TensorMap parseSafetensors(const std::string& bytes, const std::string& fileLabel) {
    const std::string prefix = fileLabel + ".safetensors: ";
    const std::int64_t fileSize = byteLength(bytes);
    if (fileSize < 8) throw LoadError::invalidSize(prefix + "too small", 8, fileSize);
    std::uint64_t headerLength = 0;
    for (int index = 7; index >= 0; --index) {
        headerLength = (headerLength << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(index)]);
    }
    if (headerLength > static_cast<std::uint64_t>(int64Max)) {
        throw LoadError::invalidSize(prefix + "header length " + std::to_string(headerLength) + " exceeds Int.max",
                                     int64Max, fileSize);
    }
    const auto length = static_cast<std::int64_t>(headerLength);
    // The header must fit within the bytes after the length field.
    if (length > fileSize - 8) throw LoadError::invalidSize(prefix + "header overflow", fileSize, length);
    nlohmann::json header;
    try {
        // JSON parse failures are reported as malformed, with the parser's message kept.
        header = JsonText::parse(bytes.begin() + 8, bytes.begin() + 8 + length);
    } catch (const nlohmann::json::parse_error& error) {
        throw LoadError::malformed(prefix + "header JSON parse failed: " + error.what());
    }
    if (!header.is_object()) throw LoadError::malformed(prefix + "header is not a JSON object");
    TensorMap tensors;
    for (const auto& [name, value] : header.items()) {
        // The metadata entry and any non-object value are skipped; only tensor entries are parsed.
        if (name == "__metadata__" || !value.is_object()) continue;
        tensors.emplace(name, parseTensor(name, value, 8 + length, fileSize, prefix));
    }
    return tensors;
}

using LayerMap = std::map<std::int64_t, const SafetensorsTensor*>;

struct LayerTensors {
    LayerMap caches;
    LayerMap offsets;
};

// Files names like "transformer.layers.<N>.self_attn/cache" or ".../offset" under layer N. Other
// names, or an N that decimalTokenId rejects, are ignored. The same N twice in one group throws.
LayerTensors sortLayerTensors(const TensorMap& tensors, const std::string& prefix) {
    LayerTensors layers;
    for (const auto& [name, tensor] : tensors) {
        if (!name.starts_with(layerPrefix)) continue;
        const std::string_view rest = std::string_view(name).substr(layerPrefix.size());
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        const auto index = decimalTokenId(rest.substr(0, dot));
        if (!index) continue;
        const std::string_view suffix = rest.substr(dot);
        LayerMap* target = suffix == ".self_attn/cache" ? &layers.caches
                           : suffix == ".self_attn/offset" ? &layers.offsets
                                                           : nullptr;
        if (target == nullptr) continue;
        if (!target->emplace(*index, &tensor).second) {
            throw LoadError::malformed(prefix + "duplicate layer index " + std::to_string(*index));
        }
    }
    return layers;
}

// std::map iterates in key order, so the indices come out ascending.
Integers indicesOf(const LayerMap& layers) {
    Integers indices;
    for (const auto& entry : layers) indices.push_back(entry.first);
    return indices;
}

// Expects [2, 1, seq, 16, 64] and leaves the sequence length free.
bool isCacheShape(const Integers& shape) {
    return shape.size() == 5 && shape[0] == 2 && shape[1] == 1 && shape[3] == 16 && shape[4] == 64;
}

// The shape is checked against layer 0's shape before the cache floats are copied. The offset must
// then be one I64 of exactly 8 bytes. It is copied in native byte order.
PocketTtsVoiceCacheSnapshot::LayerCache readLayer(const std::string& bytes, std::int64_t layer,
                                                  const SafetensorsTensor& cache, const SafetensorsTensor& offset,
                                                  const Integers& firstShape, const std::string& prefix) {
    const std::string at = std::to_string(layer);
    if (cache.shape != firstShape) {
        throw LoadError::malformed(prefix + "cache shape mismatch at layer " + at + " (" + listText(cache.shape) +
                                   " vs " + listText(firstShape) + ")");
    }
    if (cache.dtype != "F32") throw LoadError::malformed(prefix + "layer " + at + " cache dtype " + cache.dtype + " (want F32)");
    PocketTtsVoiceCacheSnapshot::LayerCache result;
    result.cache = floatsOf(bytes.data() + cache.byteOffset, cache.byteCount / 4);
    if (offset.dtype != "I64" || offset.shape != Integers{1}) {
        throw LoadError::malformed(prefix + "layer " + at + " offset shape/dtype unexpected (" + listText(offset.shape) +
                                   ", " + offset.dtype + ")");
    }
    if (offset.byteCount != 8) {
        throw LoadError::invalidSize(prefix + "layer " + at + " offset span " + std::to_string(offset.byteCount) +
                                         " bytes (want 8)",
                                     8, static_cast<std::int64_t>(offset.byteCount));
    }
    std::memcpy(&result.offset, bytes.data() + offset.byteOffset, sizeof result.offset);
    return result;
}

// Cache and offset indices must match exactly and run 0 … n−1. Caches {0, 1, 3} fail at position 2
// with "gap at 2".
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, const std::string& voiceName) {
    const std::string prefix = voiceName + ".safetensors: ";
    const std::string bytes = FileSystem::readFile(file);
    const TensorMap tensors = parseSafetensors(bytes, voiceName);
    const LayerTensors layers = sortLayerTensors(tensors, prefix);
    if (layers.caches.empty()) {
        throw LoadError::invalidSize(prefix + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    }
    const Integers cacheIndices = indicesOf(layers.caches);
    const Integers offsetIndices = indicesOf(layers.offsets);
    if (cacheIndices != offsetIndices) {
        throw LoadError::malformed(prefix + "cache/offset layer indices differ (caches: " + listText(cacheIndices) +
                                   ", offsets: " + listText(offsetIndices) + ")");
    }
    for (std::size_t position = 0; position < cacheIndices.size(); ++position) {
        const auto expected = static_cast<std::int64_t>(position);
        if (cacheIndices[position] != expected) {
            throw LoadError::invalidSize(prefix + "layer indices not contiguous (gap at " + std::to_string(expected) + ")",
                                         expected, cacheIndices[position]);
        }
    }
    // After the contiguity check, the first map entry is layer 0.
    const Integers& firstShape = layers.caches.begin()->second->shape;
    if (!isCacheShape(firstShape)) throw LoadError::malformed(prefix + "unexpected cache shape " + listText(firstShape));
    PocketTtsVoiceCacheSnapshot snapshot;
    // The shared sequence length comes from dimension 2 of the cache shape.
    snapshot.cacheSeqLen = firstShape[2];
    for (const auto& [layer, cache] : layers.caches) {
        // at() cannot miss, because offset indices were checked equal to cache indices.
        snapshot.layers.push_back(readLayer(bytes, layer, *cache, *layers.offsets.at(layer), firstShape, prefix));
    }
    return snapshot;
}

}  // namespace

// Keeps each character whose first scalar is alphabetic or numeric, plus "_". Separators, dots and
// dashes are dropped, so "../en-f1" becomes "enf1" and cannot leave the folder.
std::string PocketTtsConstantsLoader::cleanVoiceName(std::string_view name) {
    using platform::text::UnicodeScalar;
    using platform::text::UnicodeText;
    std::string clean;
    TextCharacters::forEachCharacter(TextCharacters::wellFormed(name), [&](std::string_view character) {
        const char32_t first = TextCharacters::firstScalar(character);
        if (character == "_" || UnicodeText::isAlphabetic(first) || UnicodeScalar::hasNumericType(first)) {
            clean += character;
        }
    });
    return clean;
}

// The files are checked in a fixed order: BOS embedding, embedding table, tokenizer, then the
// optional bos_before_voice. The first failure stops the load.
PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const std::filesystem::path& directory) {
    const auto constants = directory / "constants_bin";
    auto bosEmbedding = loadFloatArray(constants / "bos_emb.bin", 32, "bos_emb");
    auto textEmbedTable = loadFloatArrayMultipleOf(constants / "text_embed_table.bin", rowSize, "text_embed_table");
    const auto tokenizerFile = constants / "tokenizer.model";
    if (!std::filesystem::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
    const std::string tokenizerBytes = FileSystem::readFile(tokenizerFile);
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(tokenizerBytes);
    } catch (const SentencePieceProto::ParseError& error) {
        // A tokenizer parse failure is reported as tokenizerLoadFailed, with the parser's message
        // kept.
        throw LoadError::tokenizerLoadFailed(error.what());
    }
    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(constants);
    logger().info("Loaded PocketTTS constants from " + lastPathComponent(directory));
    return {std::move(bosEmbedding), std::move(textEmbedTable), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view voiceName, const std::filesystem::path& directory) {
    const std::string clean = cleanVoiceName(voiceName);
    // A name with nothing left after cleaning is reported as not found, quoting the name as given.
    if (clean.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voiceName));
    const auto file = directory / "constants_bin" / (clean + ".safetensors");
    if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(clean + ".safetensors");
    PocketTtsVoiceCacheSnapshot snapshot = loadVoiceSnapshot(file, clean);
    logger().info("Loaded PocketTTS voice '" + clean + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    // Only the snapshot is filled; the first two members are left empty and zero.
    return {{}, 0, std::move(snapshot)};
}

}  // namespace tessaro
