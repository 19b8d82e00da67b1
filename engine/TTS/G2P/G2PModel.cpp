/*
 * Turns one word into phoneme strings with an encoder-decoder pair loaded lazily from the
 * synthesis cache. Under the mutex, phonemize loads vocabulary and models on first use, maps each
 * character to a grapheme id between begin and end tokens, encodes once, then decodes greedily,
 * re-running the decoder over the whole prefix at each step. Decoded ids are looked up in the
 * id-to-phoneme table, and zero and special ids are dropped. Tables and models are written only by
 * loadIfNeeded, which runs under the same mutex.
 */
#include "engine/TTS/G2P/G2PModel.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/JsonText.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/G2P/G2PGreedyDecoding.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace tessaro {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Json = nlohmann::json;
using G2PGreedyDecoding::greedyIndex;
using G2PGreedyDecoding::int32Row;
using G2PGreedyDecoding::predictedArray;

// Decoding stops after this many steps even without an end token.
constexpr int maximumDecodedTokens = 64;
constexpr float maskedOut = -10000.0f;

const AppLogger& logger() {
    static const AppLogger shared = LoggerCategories::textToSpeechLogger(LoggerCategories::g2pModel);
    return shared;
}

G2PModelError invalidStructure() { return G2PModelError(G2PModelError::Case::vocabLoadFailed, "invalid JSON structure"); }

// True only when the key exists, holds an object, and every value passes the type test; an empty
// object passes.
bool isObjectOf(const Json& json, const char* key, bool (Json::*isType)() const noexcept) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_object()) return false;
    for (const auto& value : *found) {
        if (!(value.*isType)()) return false;
    }
    return true;
}

// Ids go into 32-bit model tensors; a vocabulary with a wider one is unusable.
std::int32_t narrowId(const Json& value, const std::string& key) {
    // Unsigned and signed JSON numbers are checked separately, so a value above INT64_MAX is
    // judged as unsigned; e.g. 3000000000 is rejected while -5 passes.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}
                          : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) throw G2PModelError(G2PModelError::Case::vocabLoadFailed, key + " holds an id outside 32 bits");
    // Reached only when the value fits, so this read and the narrowing are exact.
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// Accepts only a whole base-10 int32: "12" gives 12, while "12a", "" or a value past int32 give
// nothing, and loadVocabulary skips such entries.
std::optional<std::int32_t> decimalId(const std::string& name) {
    std::int32_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return id;
}

// Cells above the diagonal get maskedOut and the others are left as make created them; for n = 3,
// cells (0,1), (0,2) and (1,2) are masked, so row i sees columns 0..i.
std::shared_ptr<MLMultiArray> causalMask(std::int64_t n) {
    auto mask = MLMultiArray::make({1, n, n}, MLMultiArrayDataType::float32);
    auto values = mask->storage<float>();
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = i + 1; j < n; ++j) values[static_cast<std::size_t>(i * n + j)] = maskedOut;
    }
    return mask;
}

}  // namespace

G2PModel& G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

void G2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Outside CI every load failure propagates. With the CI variable set to any value, the
        // failure is logged and the word gets nullopt.
        if (!platform::foundation::Environment::get("CI")) throw;
        logger().warning("G2P unavailable in CI, returning nil for word: " + rescorer_text::lengthOnly(word));
        return std::nullopt;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    const MLDictionaryFeatureProvider encoderInput({{"input_ids", MLFeatureValue(int32Row(inputIds(word)))}});
    const auto hiddenStates = predictedArray(*encoder_, encoderInput, "encoder_hidden_states");
    // The encoder runs once per word, and its output is passed unchanged to every decoder step.
    if (!hiddenStates) throw G2PModelError(G2PModelError::Case::encoderPredictionFailed);

    std::vector<std::string> phonemes;
    for (const auto id : decode(hiddenStates)) {
        // This drops the leading begin token that decode returns. Ids missing from the phoneme
        // table are skipped without error.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (const auto phoneme = idToPhoneme_->find(id); phoneme != idToPhoneme_->end()) phonemes.push_back(phoneme->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

void G2PModel::loadIfNeeded() {
    // Loaded state is judged by the grapheme table and both models; after a load that threw
    // partway, the next call starts over.
    if (graphemeToId_ && encoder_ && decoder_) return;
    const auto folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const auto vocabulary = folder / ModelNames::G2P::vocabularyFile;
    if (!std::filesystem::exists(vocabulary)) {
        throw G2PModelError(G2PModelError::Case::vocabLoadFailed,
                            std::string(ModelNames::G2P::vocabularyFile) + " not found at " + vocabulary.string());
    }
    loadVocabulary(platform::foundation::FileSystem::readFile(vocabulary));
    logger().info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                  std::to_string(idToPhoneme_->size()) + " phonemes)");

    const auto encoderBundle = folder / ModelNames::G2P::encoderFile;
    const auto decoderBundle = folder / ModelNames::G2P::decoderFile;
    // Both bundles are checked before either is loaded, so a missing decoder leaves no encoder
    // loaded.
    for (const auto& [bundle, name] : {std::pair{encoderBundle, ModelNames::G2P::encoderFile},
                                       std::pair{decoderBundle, ModelNames::G2P::decoderFile}}) {
        if (!std::filesystem::exists(bundle)) {
            throw G2PModelError(G2PModelError::Case::modelLoadFailed, std::string(name) + " not found at " + bundle.string());
        }
    }
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    encoder_ = platform::ml::MLModel::load(encoderBundle, configuration);
    decoder_ = platform::ml::MLModel::load(decoderBundle, configuration);
    logger().info("Loaded G2P CoreML models");
}

void G2PModel::loadVocabulary(const std::string& text) {
    const auto json = JsonText::parse(text);
    if (!json.is_object() || !isObjectOf(json, "grapheme_to_id", &Json::is_number_integer) ||
        !isObjectOf(json, "id_to_phoneme", &Json::is_string)) {
        throw invalidStructure();
    }
    std::unordered_map<std::string, std::int32_t> graphemes;
    for (const auto& [name, id] : json.at("grapheme_to_id").items()) {
        const auto value = narrowId(id, "grapheme_to_id");
        // Only single-character keys are kept, because inputIds looks up one character at a time.
        if (TextCharacters::characters(name).size() == 1) graphemes[name] = value;
    }
    std::unordered_map<std::int32_t, std::string> phonemes;
    for (const auto& [name, phoneme] : json.at("id_to_phoneme").items()) {
        if (const auto id = decimalId(name)) phonemes[*id] = phoneme.get<std::string>();
    }
    // Special ids start from the current values and are replaced only by integer entries present
    // in the file; a non-integer entry is ignored.
    std::int32_t special[3] = {bosTokenId_, eosTokenId_, unkTokenId_};
    const char* specialKeys[3] = {"bos_token_id", "eos_token_id", "unk_token_id"};
    for (int index = 0; index < 3; ++index) {
        const auto found = json.find(specialKeys[index]);
        if (found != json.end() && found->is_number_integer()) special[index] = narrowId(*found, specialKeys[index]);
    }
    // Fields are assigned only after every check has passed, so a throw above leaves the previous
    // vocabulary untouched.
    graphemeToId_ = std::move(graphemes);
    idToPhoneme_ = std::move(phonemes);
    bosTokenId_ = special[0];
    eosTokenId_ = special[1];
    unkTokenId_ = special[2];
}

// E.g. a two-character word whose second character is not in the table gives {bos, id of first,
// unk, eos}; an empty word gives {bos, eos}.
std::vector<std::int32_t> G2PModel::inputIds(std::string_view word) const {
    std::vector<std::int32_t> ids{bosTokenId_};
    TextCharacters::forEachCharacter(word, [&](std::string_view character) {
        const auto found = graphemeToId_->find(std::string(character));
        ids.push_back(found == graphemeToId_->end() ? unkTokenId_ : found->second);
    });
    ids.push_back(eosTokenId_);
    return ids;
}

// The end token is never appended, and the returned sequence keeps the leading begin token; the
// most it can hold is 65 ids.
std::vector<std::int32_t> G2PModel::decode(const std::shared_ptr<MLMultiArray>& hiddenStates) const {
    std::vector<std::int32_t> sequence{bosTokenId_};
    for (int step = 0; step < maximumDecodedTokens; ++step) {
        const auto token = nextToken(sequence, hiddenStates);
        if (token == eosTokenId_) break;
        sequence.push_back(token);
    }
    return sequence;
}

// Each step re-runs the decoder on the whole prefix, so n grows by one per step and the n×n mask
// is rebuilt each time.
std::int32_t G2PModel::nextToken(const std::vector<std::int32_t>& sequence,
                                 const std::shared_ptr<MLMultiArray>& hiddenStates) const {
    const auto n = static_cast<std::int64_t>(sequence.size());
    std::vector<std::int32_t> positions(sequence.size());
    // Position ids start at 2: a three-token prefix gets {2, 3, 4}.
    for (std::size_t index = 0; index < positions.size(); ++index) positions[index] = static_cast<std::int32_t>(index + 2);
    const MLDictionaryFeatureProvider input({{"decoder_input_ids", MLFeatureValue(int32Row(sequence))},
                                             {"encoder_hidden_states", MLFeatureValue(hiddenStates)},
                                             {"position_ids", MLFeatureValue(int32Row(positions))},
                                             {"causal_mask", MLFeatureValue(causalMask(n))}});
    const auto logits = predictedArray(*decoder_, input, "logits");
    if (!logits) throw G2PModelError(G2PModelError::Case::decoderPredictionFailed);
    const auto index = greedyIndex(*logits, n - 1);
    // Logits too small for row n - 1, or an index beyond int32, count as a decoder failure.
    if (!index || *index > std::numeric_limits<std::int32_t>::max()) {
        throw G2PModelError(G2PModelError::Case::decoderPredictionFailed);
    }
    return static_cast<std::int32_t>(*index);
}

}  // namespace tessaro
