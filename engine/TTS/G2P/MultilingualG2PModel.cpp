/*
 * Turns one word into phoneme characters with an encoder-decoder model pair loaded lazily from the
 * synthesis cache folder. phonemize holds the mutex, loads both models if needed, and encodes the
 * language prefix and word as byte ids shifted by byteOffset. It runs the encoder once; generate
 * then runs the decoder on its growing sequence until the end token or the step limit, and
 * decodeOutput turns the byte ids back into UTF-8 characters. The two model pointers are the only
 * shared state, and they are set by loadIfNeeded under the mutex.
 */
#include "engine/TTS/G2P/MultilingualG2PModel.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/StoredDefaults.hpp"
#include "engine/TTS/G2P/G2PGreedyDecoding.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/text/UnicodeText.hpp"

#include <limits>

namespace tessaro {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::text::UnicodeText;
using G2PGreedyDecoding::greedyIndex;
using G2PGreedyDecoding::int32Row;
using G2PGreedyDecoding::predictedArray;
namespace Defaults = StoredDefaults::MultilingualG2PModel;

// The decoder's start token: generate seeds every sequence with it and strips it from the result.
constexpr std::int32_t padTokenId = 0;
// Ids from byteOffset through this value stand for the 256 byte values, and decodeOutput keeps
// only these.
constexpr std::int32_t lastByteId = Defaults::byteOffset + 255;

const AppLogger& logger() {
    static const AppLogger shared = LoggerCategories::textToSpeechLogger(LoggerCategories::multilingualG2PModel);
    return shared;
}

// Also true for an empty character, since then no scalar fails the test.
bool isBlank(std::string_view character) {
    for (const char32_t scalar : UnicodeText::scalars(character)) {
        if (!UnicodeText::isHorizontalWhitespace(scalar)) return false;
    }
    return true;
}

}  // namespace

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Outside CI, any load failure propagates unchanged. With "CI" set, it is logged with only
        // the word's length and the call gives nullopt.
        if (!platform::foundation::Environment::get("CI")) throw;
        logger().warning("Multilingual G2P unavailable in CI, returning nil for word: " + rescorer_text::lengthOnly(word));
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    std::vector<std::int32_t> bytes;
    // Each byte of the prefixed word becomes one id. It is read as unsigned, so a byte such as
    // 0xC3 becomes byteOffset + 195 and never a negative id.
    for (const char byte : prefix(language) + std::string(word)) {
        bytes.push_back(static_cast<std::int32_t>(static_cast<unsigned char>(byte)) + Defaults::byteOffset);
    }
    const auto inputIds = int32Row(bytes);
    const auto attentionMask = int32Row(std::vector<std::int32_t>(bytes.size(), 1));
    const MLDictionaryFeatureProvider encoderInput(
        {{"input_ids", MLFeatureValue(inputIds)}, {"attention_mask", MLFeatureValue(attentionMask)}});
    const auto hiddenStates = predictedArray(*encoder_, encoderInput, "last_hidden_state");
    if (!hiddenStates) throw MultilingualG2PError(MultilingualG2PError::Case::encoderPredictionFailed);
    return decodeOutput(generate(hiddenStates, attentionMask));
}

std::optional<std::vector<std::string>> MultilingualG2PModel::decodeOutput(const std::vector<std::int32_t>& generated) {
    std::string text;
    for (const auto id : generated) {
        // Ids outside the byte range are dropped rather than failing the word.
        if (id >= Defaults::byteOffset && id <= lastByteId) text.push_back(static_cast<char>(id - Defaults::byteOffset));
    }
    // A byte sequence cut mid-character makes the whole result nullopt, not a partial one.
    if (text.empty() || !UnicodeText::isValidUtf8(text)) return std::nullopt;
    std::vector<std::string> characters;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        if (!isBlank(character)) characters.emplace_back(character);
    });
    return characters;
}

void MultilingualG2PModel::loadIfNeeded() {
    // It returns early only when both models are loaded, so a load that failed earlier is retried
    // on the next call.
    if (encoder_ && decoder_) return;
    const auto folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const auto encoderBundle = folder / ModelNames::MultilingualG2P::encoderFile;
    const auto decoderBundle = folder / ModelNames::MultilingualG2P::decoderFile;
    for (const auto& [bundle, name] : {std::pair{encoderBundle, ModelNames::MultilingualG2P::encoderFile},
                                       std::pair{decoderBundle, ModelNames::MultilingualG2P::decoderFile}}) {
        // Both files are checked before either is loaded, so a missing decoder file throws before
        // the encoder is loaded.
        if (!std::filesystem::exists(bundle)) {
            throw MultilingualG2PError(MultilingualG2PError::Case::modelLoadFailed,
                                       std::string(name) + " not found at " + bundle.string());
        }
    }
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    // A model loaded before the other failed stays loaded.
    if (!encoder_) encoder_ = platform::ml::MLModel::load(encoderBundle, configuration);
    decoder_ = platform::ml::MLModel::load(decoderBundle, configuration);
    logger().info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::vector<std::int32_t> MultilingualG2PModel::generate(const std::shared_ptr<MLMultiArray>& hiddenStates,
                                                         const std::shared_ptr<MLMultiArray>& attentionMask) const {
    std::vector<std::int32_t> sequence{padTokenId};
    // At most maxDecodeSteps decoder calls are made, and each call passes the whole sequence so
    // far, not only the newest id.
    for (std::int64_t step = 0; step < Defaults::maxDecodeSteps; ++step) {
        const MLDictionaryFeatureProvider input({{"decoder_input_ids", MLFeatureValue(int32Row(sequence))},
                                                 {"encoder_hidden_states", MLFeatureValue(hiddenStates)},
                                                 {"encoder_attention_mask", MLFeatureValue(attentionMask)}});
        const auto logits = predictedArray(*decoder_, input, "logits");
        if (!logits) throw MultilingualG2PError(MultilingualG2PError::Case::decoderPredictionFailed);
        // The logits row of the last position picks the next id; after the start token and two
        // ids, for example, that is position 2.
        const auto index = greedyIndex(*logits, static_cast<std::int64_t>(sequence.size()) - 1);
        if (!index || *index > std::numeric_limits<std::int32_t>::max()) {
            throw MultilingualG2PError(MultilingualG2PError::Case::decoderPredictionFailed);
        }
        // The end token stops decoding and is not appended; reaching the step limit returns
        // whatever was produced.
        if (*index == Defaults::eosTokenId) break;
        sequence.push_back(static_cast<std::int32_t>(*index));
    }
    return {sequence.begin() + 1, sequence.end()};
}

}  // namespace tessaro
