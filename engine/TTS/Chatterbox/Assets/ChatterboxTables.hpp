#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaro {

// A float tensor as a row-major table; values holds exactly rows × cols values.
struct ChatterboxTable {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values;
};

// The embedding tables of the multilingual model, read from its safetensors files.
struct ChatterboxTables {
    using Table = ChatterboxTable;

    // The Nano model's tables.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    // One speaker.
    struct Voice {
        Table condEmb;                          // conditioning rows ahead of the text
        std::vector<std::int32_t> promptTokens;  // speech tokens of the reference prompt
        Table promptFeat;                       // 80 columns, two frames per prompt token
        std::vector<float> embedding;           // 192 values
    };

    Table textEmb;
    Table speechEmb;
    Table textPos;
    Table speechPos;

    // Each throws ChatterboxError malformedAsset for a bad file or failed check.
    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    static void validate(const ChatterboxTables& tables, const Voice& voice);
    static Nano loadNano(const std::filesystem::path& tablesURL);
    static void validateNano(const Nano& tables, const Voice& voice);
};

}  // namespace tessaro
