/*
 * Fills the English streaming config from metadata.json, with each key falling back independently
 * to a constant. The chunk fallbacks describe the 1120 ms geometry while the member initialisers
 * describe the 2240 ms one, so a default-constructed config differs from one read from an empty
 * JSON object.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMetadata.hpp"

namespace tessaro {

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& file) {
    const NemotronMetadata metadata(file, "Invalid metadata.json format");
    sampleRate = metadata.integer("sample_rate").value_or(16000);
    melFeatures = metadata.integer("mel_features").value_or(128);
    chunkMelFrames = metadata.integer("chunk_mel_frames").value_or(112);
    chunkMs = metadata.integer("chunk_ms").value_or(1120);
    preEncodeCache = metadata.integer("pre_encode_cache").value_or(9);
    totalMelFrames = metadata.integer("total_mel_frames").value_or(121);
    vocabSize = metadata.integer("vocab_size").value_or(1024);
    // A missing blank_idx gives 1024 whatever the file's vocab_size, unlike the multilingual
    // config.
    blankIdx = NemotronMetadata::int32Value(metadata.integer("blank_idx").value_or(1024), "blank_idx");
    encoderDim = metadata.integer("encoder_dim").value_or(1024);
    decoderHidden = metadata.integer("decoder_hidden").value_or(640);
    decoderLayers = metadata.integer("decoder_layers").value_or(2);
    cacheChannelShape = metadata.integerArray("cache_channel_shape").value_or(std::vector<std::int64_t>{1, 24, 70, 1024});
    cacheTimeShape = metadata.integerArray("cache_time_shape").value_or(std::vector<std::int64_t>{1, 24, 1024, 8});
    // The result is discarded; the call only throws when chunkMelFrames x 160 overflows in
    // chunkSamples(), and it runs after every field has been assigned.
    NemotronMetadata::product(chunkMelFrames, 160, "chunk_mel_frames");
}

}  // namespace tessaro
