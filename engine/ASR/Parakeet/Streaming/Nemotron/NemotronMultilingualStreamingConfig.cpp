/*
 * Fills the multilingual streaming config from metadata.json, with each key falling back to a
 * built-in value, and resolves a language string to a prompt id through promptDictionary. Unlike
 * the English config, chunkMs and totalMelFrames fall back to values derived from chunkMelFrames,
 * and blankIdx falls back to the file's vocab_size. promptId tries progressively looser spellings
 * of the language before settling on defaultPromptId, using languageParts and mapped as its string
 * helpers.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMetadata.hpp"

#include <algorithm>
#include <cctype>

namespace tessaro {

namespace {

// The lambda takes unsigned char so that bytes above 127 reach tolower and toupper as non-negative
// ints, which those functions require.
std::string mapped(std::string text, int (*convert)(int)) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [convert](unsigned char c) { return static_cast<char>(convert(c)); });
    return text;
}

// Split once at "-", empty parts dropped: the first non-empty part, then
// everything after the "-" that ends it.
std::vector<std::string> languageParts(const std::string& code) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] != '-') continue;
        // Leading dashes only move start: "-de" and "de-" both give ["de"], "zh-Hant-TW" gives
        // ["zh", "Hant-TW"], and "--" gives no parts.
        const bool appended = i > start;
        if (appended) parts.push_back(code.substr(start, i - start));
        start = i + 1;
        if (appended) break;
    }
    if (start < code.size()) parts.push_back(code.substr(start));
    return parts;
}

}  // namespace

NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& file) {
    const NemotronMetadata metadata(file, "Invalid multilingual metadata.json format");
    sampleRate = metadata.integer("sample_rate").value_or(16000);
    melFeatures = metadata.integer("mel_features").value_or(128);
    chunkMelFrames = metadata.integer("chunk_mel_frames").value_or(112);
    // The result is discarded; the call only throws when chunk_mel_frames x 160 overflows, which
    // protects chunkSamples().
    NemotronMetadata::product(chunkMelFrames, 160, "chunk_mel_frames");
    const auto givenChunkMs = metadata.integer("chunk_ms");
    // A given chunk_ms is kept as it is; otherwise, for example, 112 frames give 1120 ms.
    chunkMs = givenChunkMs ? *givenChunkMs : NemotronMetadata::product(chunkMelFrames, 10, "chunk_mel_frames");
    preEncodeCache = metadata.integer("pre_encode_cache").value_or(9);
    const auto givenTotal = metadata.integer("total_mel_frames");
    // For example, 112 frames give 121; the fallback adds the constant 9, not the file's
    // pre_encode_cache.
    totalMelFrames = givenTotal ? *givenTotal : NemotronMetadata::sum(chunkMelFrames, 9, "chunk_mel_frames");
    const auto givenVocabSize = metadata.integer("vocab_size");
    vocabSize = givenVocabSize.value_or(13087);
    // A missing blank_idx takes the file's vocab_size, then 13087. For example, vocab_size 4000
    // without blank_idx gives blankIdx 4000, which must fit 32 bits.
    blankIdx = NemotronMetadata::int32Value(metadata.integer("blank_idx").value_or(givenVocabSize.value_or(13087)),
                                            "blank_idx");
    encoderDim = metadata.integer("encoder_dim").value_or(1024);
    decoderHidden = metadata.integer("decoder_hidden").value_or(640);
    decoderLayers = metadata.integer("decoder_layers").value_or(2);
    cacheChannelShape = metadata.integerArray("cache_channel_shape").value_or(std::vector<std::int64_t>{1, 24, 56, 1024});
    cacheTimeShape = metadata.integerArray("cache_time_shape").value_or(std::vector<std::int64_t>{1, 24, 1024, 8});
    numPrompts = metadata.integer("num_prompts").value_or(128);
    defaultPromptId = metadata.integer("default_prompt_id").value_or(101);
    // Without a usable prompt_dictionary only "auto" maps to 101, so every other language resolves
    // to defaultPromptId.
    promptDictionary = metadata.integerObject("prompt_dictionary").value_or(std::map<std::string, std::int64_t>{{"auto", 101}});
    const auto tags = metadata.integerArray("lang_tag_token_ids").value_or(std::vector<std::int64_t>{});
    // Duplicate ids collapse in the set, and a missing key leaves no language tags.
    langTagTokenIds = std::set<std::int64_t>(tags.begin(), tags.end());
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    // A null or empty language skips every lookup.
    if (!language || language->empty()) return defaultPromptId;
    const auto lookup = [this](const std::string& key) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(key);
        return found == promptDictionary.end() ? std::nullopt : std::optional(found->second);
    };
    if (const auto exact = lookup(*language)) return *exact;
    std::string dashed = *language;
    // For example, with a key "pt-BR", the input "pt_br" misses exactly and as "pt-br", then parts
    // ["pt", "br"] form "pt-BR", which hits.
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    if (const auto found = lookup(dashed)) return *found;
    const auto parts = languageParts(dashed);
    // Only a two-part split forms the region spelling: "zh-Hant-TW" is tried as "zh-HANT-TW".
    if (parts.size() == 2) {
        if (const auto found = lookup(mapped(parts[0], &::tolower) + "-" + mapped(parts[1], &::toupper))) return *found;
    }
    if (!parts.empty()) {
        // The language part alone, lowercased: "EN-gb" ends at "en" when "en-GB" is absent.
        if (const auto found = lookup(mapped(parts[0], &::tolower))) return *found;
    }
    return defaultPromptId;
}

}  // namespace tessaro
