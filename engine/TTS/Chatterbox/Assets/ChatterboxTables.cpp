/*
 * Reads embedding tables and one voice's conditioning tensors from safetensors files by fixed
 * tensor names, then checks their shapes against the model's sizes. Loading and checking are
 * separate calls: load, loadVoice and loadNano only read, and validate or validateNano then throws
 * malformedAsset on any mismatch.
 */
#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include "engine/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"

namespace tessaro {
namespace {

constexpr std::int64_t featureColumns = 80;
constexpr std::int64_t maxFeatureRows = 1000;
constexpr std::size_t embeddingValues = 192;

// Columns must match exactly, while rows need only reach the minimum, so larger tables pass.
bool fits(const ChatterboxTable& table, std::int64_t cols, std::int64_t minRows) {
    return table.cols == cols && table.rows >= minRows;
}

void validateVoice(const ChatterboxTables::Voice& voice, std::int64_t hiddenSize) {
    // For example, 150 prompt tokens need exactly 300 feature rows of 80 columns, and at most 1000
    // rows pass.
    const bool good = voice.condEmb.cols == hiddenSize && voice.promptFeat.cols == featureColumns &&
                      voice.promptFeat.rows <= maxFeatureRows &&
                      voice.promptFeat.rows == 2 * static_cast<std::int64_t>(voice.promptTokens.size()) &&
                      voice.embedding.size() == embeddingValues;
    if (!good) throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

}  // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    // The embedding keeps only the flattened values; its length is checked later by validateVoice.
    voice.embedding = file.table("embedding").values;
    return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
    namespace C = ChatterboxConstants;
    // Each table needs hiddenSize columns and at least as many rows as its vocabulary or position
    // range.
    const bool good = fits(tables.textEmb, C::hiddenSize, C::textVocabSize) &&
                      fits(tables.speechEmb, C::hiddenSize, C::outputVocabSize) &&
                      fits(tables.textPos, C::hiddenSize, C::prefillLength) &&
                      fits(tables.speechPos, C::hiddenSize, C::maxContext);
    if (!good) throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    validateVoice(voice, C::hiddenSize);
}

ChatterboxTables::Nano ChatterboxTables::loadNano(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    Nano tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    return tables;
}

// The Nano model's width and vocabulary sizes.
void ChatterboxTables::validateNano(const Nano& tables, const Voice& voice) {
    if (!fits(tables.textEmb, 768, 50276) || !fits(tables.speechEmb, 768, 6563)) {
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    }
    // The voice's conditioning rows must have the same 768 columns as these tables.
    validateVoice(voice, 768);
}

}  // namespace tessaro
