/*
 * Lists, for each model repository, the compiled models and companion files a download must
 * contain, as sets of file names or relative paths. Fixed lists are built once into function-local
 * statics and returned by reference. Lists that depend on a precision, chunk, variant string or
 * environment variable are built on each call. getRequiredModelNames dispatches from a Repo and an
 * optional variant string to one of these sets; most absent or unrecognised variants fall back to
 * a default set. Variant text that becomes part of a path is checked first and rejected with
 * InvalidModelNameError.
 */
#include "engine/ModelNames.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "engine/Shared/Download/HubPath.hpp"
#include "engine/TTS/Zudoror/InflectConstants.hpp"
#include "platform/foundation/Environment.hpp"

namespace tessaro {
namespace {

using ModelNames::NameSet;

// Appended to bare model names by vectorEstimatorFileFor and by the LSEEND branch of
// getRequiredModelNames.
constexpr std::string_view compiledExtension = ".mlmodelc";

NameSet names(std::initializer_list<std::string_view> members) {
    NameSet result;
    for (const auto member : members) result.emplace(member);
    return result;
}

// base is taken by value, so joining never modifies a caller's static set.
NameSet joined(NameSet base, const NameSet& more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Replaces each non-printable byte with '?' so the error message stays readable; a NUL inside a
// name shows as '?'.
std::string printable(std::string_view text) {
    std::string result;
    for (const unsigned char c : text) result.push_back(std::isprint(c) != 0 ? static_cast<char>(c) : '?');
    return result;
}

// A piece of a file name: it may be empty but must stay inside its name.
void requireNameFragment(std::string_view text) {
    // Rejects a slash, a NUL or ".." anywhere in the text, so "a..b" fails too, while an empty
    // fragment passes.
    if (text.find('/') != std::string_view::npos || text.find('\0') != std::string_view::npos ||
        text.find("..") != std::string_view::npos) {
        throw InvalidModelNameError(text);
    }
}

// A whole folder or file name.
void requirePlainName(std::string_view text) {
    requireNameFragment(text);
    // A whole name must also be non-empty and not ".", which would name the enclosing folder
    // itself.
    if (text.empty() || text == ".") throw InvalidModelNameError(text);
}

// A path below the repository folder, made of plain names.
void requireRelativePath(std::string_view text) {
    if (!HubPath::isPlainRelativePath(text)) throw InvalidModelNameError(text);
}

// substr clamps to the text, so a prefix longer than the text compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The variant is used verbatim as one relative path after validation; for example,
// "v3/fp16/Sortformer_v2.mlmodelc" for the sortformer repository.
NameSet singleModelFile(std::string_view variant) {
    requireRelativePath(variant);
    return names({variant});
}

// Inverse of LSEEND::repo; gives nullopt when no LSEEND variant maps to the repository.
std::optional<ModelNames::LSEEND::Variant> lseendVariant(Repo repo) {
    for (const auto variant : ModelNames::LSEEND::allVariants) {
        if (ModelNames::LSEEND::repo(variant) == repo) return variant;
    }
    return std::nullopt;
}

// An absent or unrecognised variant gives the required set, "all" gives required plus every
// bucket, and "t64", "t128" and "t256" give only that bucket's two files.
NameSet styleTts2Names(std::optional<std::string_view> variant) {
    using namespace ModelNames::StyleTTS2;
    if (!variant) return requiredModels();
    if (*variant == "all") return allModels();
    if (*variant == "t64") return bucketModels(64);
    if (*variant == "t128") return bucketModels(128);
    if (*variant == "t256") return bucketModels(256);
    return requiredModels();
}

// Shared by the parakeetRedux, parakeetUltra and phonon2 repositories.
const NameSet& parakeetV3FamilyNames() {
    static const NameSet set = names({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                      "JointDecisionv3.mlmodelc"});
    return set;
}

const NameSet& nemotronMultilingualNames() {
    static const NameSet set =
        names({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
               "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"});
    return set;
}

}  // namespace

// The message embeds the rejected text with non-printable bytes masked.
InvalidModelNameError::InvalidModelNameError(std::string_view text)
    : std::invalid_argument("Model variant or name part is not a plain relative name: \"" + printable(text) + "\"") {}

// A value outside the enum is reported as "int8".
std::string_view rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return "int8";
        case ParakeetEncoderPrecision::int8V2: return "int8-v2";
        case ParakeetEncoderPrecision::int4: return "int4";
    }
    return "int8";
}

// Parses by comparing against every precision's raw value; unknown text gives nullopt.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) {
    for (const auto precision : allParakeetEncoderPrecisions) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

// Picks the encoder file for the precision; a value outside the enum gets the int8 file.
std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return ModelNames::ASR::encoderFile;
        case ParakeetEncoderPrecision::int8V2: return ModelNames::ASR::encoderV2File;
        case ParakeetEncoderPrecision::int4: return ModelNames::ASR::encoderInt4File;
    }
    return ModelNames::ASR::encoderFile;
}

namespace ModelNames {

// ----- Recognisers -------------------------------------------------------

const NameSet& ASR::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& ASR::requiredModelsFused() {
    // The fused set has no separate encoder file.
    static const NameSet set = names({preprocessorFile, decoderFile, jointFile});
    return set;
}

// Only the encoder depends on precision; these repositories use the V3 joint file.
NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return names({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

// The repository argument is ignored: every caller gets the same vocabulary file.
std::string ASR::vocabulary(Repo) { return std::string(vocabularyFile); }

const NameSet& CTC::requiredModels() {
    static const NameSet set = names({melSpectrogramPath, audioEncoderPath});
    return set;
}

const NameSet& TDTJa::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& ParakeetEOU::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, jointFile, vocab});
    return set;
}

const NameSet& NemotronStreaming::requiredModels() {
    static const NameSet set =
        names({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    // The suffix sits inside the file name, so it is checked as a fragment that may not leave its
    // folder.
    requireNameFragment(contextSuffix);
    const std::string stem = "parakeet_unified_encoder_streaming_" + std::string(contextSuffix);
    // An int8 encoder gets "_int8" before the extension; any other precision gets the bare stem.
    return precision == UnifiedEncoderPrecision::int8 ? stem + "_int8.mlmodelc" : stem + ".mlmodelc";
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}

// Streaming encoders are never listed. Only a variant starting with "offline" adds an offline
// encoder: fp16 when the variant ends with "fp16", such as "offline-fp16", and int8 otherwise.
NameSet ParakeetUnified::requiredModels(std::optional<std::string_view> variant) {
    NameSet set = names({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && startsWith(*variant, "offline")) {
        set.emplace(endsWith(*variant, "fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    }
    return set;
}

// Encoder and decoder names come from the precision with ".mlmodelc" appended; the preprocessor,
// projection and vocabulary are shared.
NameSet Canary::requiredModels(CanaryPrecision precision) {
    return names({preprocessorFile, projectionFile, std::string(encoderFileName(precision)) + ".mlmodelc",
                  std::string(decoderFileName(precision)) + ".mlmodelc", vocabularyFile});
}

const NameSet& CohereTranscribe::requiredModels() {
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}

// Differs from requiredModels only in using the older external-cache decoder.
const NameSet& CohereTranscribe::requiredModelsLegacy() {
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}

const NameSet& ParaformerZh::requiredModels() {
    // Both the full-precision and int8 encoders and decoders are required together.
    static const NameSet set =
        names({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}

const NameSet& SenseVoice::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile});
    return set;
}

// Comparing the optional with a literal is false when it is absent, so absent or unknown precision
// gives the default encoder.
NameSet SenseVoice::requiredModels(std::optional<std::string_view> precision) {
    if (precision == "int8") return names({preprocessorFile, encoderInt8File});
    if (precision == "fp32") return names({preprocessorFile, encoderFp32File});
    return names({preprocessorFile, encoderFile});
}

const NameSet& VazS1Forms::requiredModels() {
    static const NameSet set = names({modelFile});
    return set;
}

// ----- Voice activity, enhancement, diarization, speakers ------------------

const NameSet& VAD::requiredModels() {
    static const NameSet set = names({sileroVadFile});
    return set;
}

const NameSet& FsmnVad::requiredModels() {
    static const NameSet set = names({preprocessorFile, scorerFile});
    return set;
}

// Example: variant v13 with a chunk whose raw value is c gives "localvqe-v1.3-4.8M-c.mlmodelc".
std::string LocalVQE::modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(modelBaseName(variant)) + "-" + std::string(rawValue(chunk)) + ".mlmodelc";
}

// The key callers pass as a variant, such as "v1.3-c" for chunk raw value c.
std::string LocalVQE::variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk));
}

const NameSet& LocalVQE::allModels() {
    // Every variant crossed with every chunk, built once.
    static const NameSet set = [] {
        NameSet all;
        for (const auto variant : allLocalVqeVariants) {
            for (const auto chunk : allLocalVqeChunks) all.insert(modelFile(variant, chunk));
        }
        return all;
    }();
    return set;
}

// The variant must equal one variantKey exactly to select a single file; absent or unmatched text
// returns every model file.
NameSet LocalVQE::requiredModels(std::optional<std::string_view> variant) {
    if (variant) {
        for (const auto candidate : allLocalVqeVariants) {
            for (const auto chunk : allLocalVqeChunks) {
                if (variantKey(candidate, chunk) == *variant) return names({modelFile(candidate, chunk)});
            }
        }
    }
    return allModels();
}

const NameSet& Diarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, embeddingFile});
    return set;
}

const NameSet& OfflineDiarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}

// Any precision other than fp16 is reported as "palettized".
std::string_view Sortformer::rawValue(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::optional<Sortformer::ModelPrecision> Sortformer::modelPrecisionFromRawValue(std::string_view text) {
    // Tries every precision's raw value; unknown text gives nullopt.
    for (const auto precision : allModelPrecisions) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

std::string_view Sortformer::subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

std::string_view Sortformer::name(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return "Sortformer_v2";
        case Variant::fastV2_1: return "Sortformer_v2.1";
        case Variant::balancedV2: return "SortformerNvidiaLow_v2";
        case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
        case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
        case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
        case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2.1";
}

const SortformerConfig& Sortformer::defaultConfiguration(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return SortformerConfig::fastV2();
        case Variant::fastV2_1: return SortformerConfig::fastV2_1();
        case Variant::balancedV2: return SortformerConfig::balancedV2();
        case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
        case Variant::highContextV2: return SortformerConfig::highContextV2();
        case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
        case Variant::efficientV2_1: return SortformerConfig::efficientV2_1();
    }
    return SortformerConfig::fastV2_1();
}

// Example: fastV2 at fp16 gives "v3/fp16/Sortformer_v2.mlmodelc".
std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

// Without a precision, the fp16 folder is used.
std::string Sortformer::fileName(Variant variant) { return fileName(variant, ModelPrecision::fp16); }

bool Sortformer::isCompatible(Variant variant, const SortformerConfig& config) {
    return defaultConfiguration(variant).isCompatible(config);
}

std::string Sortformer::bundle(Variant variant) { return fileName(variant); }

std::string Sortformer::bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

// A configuration without a model variant has no bundle.
std::optional<std::string> Sortformer::bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

// The fp16 file of every variant; palettized files are never listed here.
NameSet Sortformer::requiredModels() {
    NameSet set;
    for (const auto variant : allVariants) set.insert(fileName(variant));
    return set;
}

int LSEEND::rawValue(StepSize step) { return static_cast<int>(step); }

std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int value) {
    // Only raw values 1 to 5 are step sizes; the raw value is the enum's integer.
    if (value < 1 || value > 5) return std::nullopt;
    return static_cast<StepSize>(value);
}

// Raw value 3 gives "300ms".
std::string LSEEND::description(StepSize step) { return std::to_string(rawValue(step) * 100) + "ms"; }

std::string_view LSEEND::name(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

std::string_view LSEEND::description(Variant variant) { return name(variant); }

Repo LSEEND::repo(Variant variant) {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string LSEEND::name(Variant variant, StepSize step) {
    return std::string(name(variant)) + "_" + description(step);
}

// The step's description is also the folder, so the variant ami at raw step 1 gives
// "100ms/ls_eend_ami_100ms.mlmodelc".
std::string LSEEND::fileName(Variant variant, StepSize step) {
    return description(step) + "/" + name(variant, step) + ".mlmodelc";
}

const std::vector<std::string>& LSEEND::defaultBundle() {
    // Fixed list holding the dihard3 model at the 100 ms step.
    static const std::vector<std::string> files{"100ms/ls_eend_dih3_100ms.mlmodelc"};
    return files;
}

std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

NameSet LSEEND::requiredModels() {
    // merge moves each variant's names into one set.
    NameSet set;
    for (const auto variant : allVariants) set.merge(requiredModels(variant));
    return set;
}

NameSet LSEEND::requiredModels(Variant variant) {
    NameSet set;
    // One file per step size for the given variant.
    for (const auto step : allStepSizes) set.insert(fileName(variant, step));
    return set;
}

const NameSet& Nemotron3::requiredAssets() {
    static const NameSet set = names({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}

const NameSet& CampPlus::requiredModels() {
    static const NameSet set = names({preprocessorFile, modelFile});
    return set;
}

// ----- Synthesis and phonemizers --------------------------------------------

const NameSet& PocketTTS::requiredModels() {
    static const NameSet set =
        names({condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    return set;
}

std::string_view PocketTTS::flowlmStepFileFor(PocketTtsPrecision precision) {
    // Only fp16 uses the original step model; every other precision uses the V2 step file.
    return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}

NameSet PocketTTS::requiredModels(PocketTtsPrecision precision) {
    // Without a placement, the GPU files are chosen.
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

NameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    // The ane placement swaps in ANE prefill and step files. aneState replaces prefill, step and
    // flow decoder with one state file, keeping the Mimi decoder and constants.
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return names({condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile,
                          constantsBinDir});
        case PocketTtsModelPlacement::ane:
            return names(
                {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::aneState: return names({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    // Reached only for a placement outside the listed cases, which gets the default set.
    return requiredModels();
}

const NameSet& StyleTTS2::requiredModels() {
    static const NameSet set =
        names({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
               fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}

const NameSet& StyleTTS2::allModels() {
    // The required models plus the bert and diffusion-sampler files of all three buckets.
    static const NameSet set = joined(requiredModels(), joined(bucketModels(64), joined(bucketModels(128),
                                                                                        bucketModels(256))));
    return set;
}

NameSet StyleTTS2::bucketModels(int t) {
    switch (t) {
        case 64: return names({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return names({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return names({bertT256File, fusedDiffusionSamplerT256File});
        // Any bucket size other than 64, 128 or 256 gives an empty set.
        default: return {};
    }
}

const NameSet& Supertonic3::requiredModels() {
    static const NameSet set = names({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return set;
}

const NameSet& Supertonic3::sharedModelFiles() {
    // Everything in requiredModels except the vector estimator, whose file depends on the variant.
    static const NameSet set = names({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}

const NameSet& Supertonic3::companionFiles() {
    static const NameSet set = names({configFile, unicodeIndexerFile});
    return set;
}

const NameSet& Supertonic3::requiredFiles() {
    static const NameSet set = joined(requiredModels(), companionFiles());
    return set;
}

// Bucket goes before precision: bucket 128 with suffix "int8" gives the vectorEstimator name
// followed by "_L128_int8".
std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    std::string result(vectorEstimator);
    if (bucket) result += "_L" + std::to_string(*bucket);
    if (precisionSuffix) {
        requireNameFragment(*precisionSuffix);
        result += "_" + std::string(*precisionSuffix);
    }
    return result;
}

std::string Supertonic3::vectorEstimatorFileFor(std::optional<std::string_view> precisionSuffix,
                                                std::optional<int> bucket) {
    const std::string file = vectorEstimatorName(precisionSuffix, bucket) + std::string(compiledExtension);
    // Only the plain estimator sits at the top level; any bucketed or suffixed file lives under
    // variantsSubdir.
    if (!precisionSuffix && !bucket) return file;
    return std::string(variantsSubdir) + "/" + file;
}

NameSet Supertonic3::requiredFiles(std::optional<std::string_view> veVariant) {
    NameSet set = joined(sharedModelFiles(), companionFiles());
    // "dyn-<suffix>" adds one unbucketed estimator, and "ane-<suffix>" adds one estimator per
    // entry of aneBuckets, each with the text after the four-character prefix as suffix. Anything
    // else adds the default estimator file.
    if (veVariant && startsWith(*veVariant, "dyn-")) {
        set.insert(vectorEstimatorFileFor(veVariant->substr(4), std::nullopt));
    } else if (veVariant && startsWith(*veVariant, "ane-")) {
        for (const int bucket : aneBuckets) set.insert(vectorEstimatorFileFor(veVariant->substr(4), bucket));
    } else {
        set.emplace(vectorEstimatorFile);
    }
    return set;
}

// 200 frames gives "synthesizer_f200.mlmodelc".
std::string Zudoror::synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

const NameSet& Zudoror::requiredModels() {
    // The encoder plus one synthesizer per frame bucket, built once.
    static const NameSet set = [] {
        NameSet all = names({encoderFile});
        for (const int frames : InflectConstants::frameBuckets) all.insert(synthesizerFile(frames));
        return all;
    }();
    return set;
}

const NameSet& Duravuv::requiredModels() {
    static const NameSet set = names({textFile, acousticFile, vocabFile});
    return set;
}

std::optional<std::string> LuxTts::variantOverride() {
    // Read from the environment on every call, so a change takes effect on the next lookup.
    const auto value = platform::foundation::Environment::get("TESSARO_LUXTTS_VARIANT");
    if (!value) return std::nullopt;
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = value->find_first_not_of(whitespace);
    if (first == std::string::npos) return std::nullopt;
    // first was found, so find_last_not_of also finds a character, and the length covers exactly
    // the trimmed span.
    std::string trimmed = value->substr(first, value->find_last_not_of(whitespace) - first + 1);
    std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only text that trims and lowercases to gpuVariant or aneVariant is returned; anything else,
    // including blank text, gives nullopt so the default applies.
    if (trimmed == gpuVariant || trimmed == aneVariant) return trimmed;
    return std::nullopt;
}

// The environment override wins; otherwise gpuVariant.
std::string LuxTts::defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

std::string LuxTts::textEncoderFile(std::string_view variant) {
    // The variant becomes the folder name, so it must be a single plain name.
    requirePlainName(variant);
    return std::string(variant) + "/TextEncoder.mlmodelc";
}

std::string LuxTts::fmDecoderFile(std::string_view variant) {
    requirePlainName(variant);
    return std::string(variant) + "/FmDecoder.mlmodelc";
}

NameSet LuxTts::requiredFiles(std::optional<std::string_view> variant) {
    // A caller's variant is validated by textEncoderFile and fmDecoderFile; both vocoders, the
    // tokens and the config are listed for every variant.
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    return names({textEncoderFile(chosen), fmDecoderFile(chosen), vocoder282File, vocoder555File, tokensFile,
                  configFile});
}

const NameSet& MultilingualG2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile});
    return set;
}

const NameSet& G2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, vocabularyFile});
    return set;
}

NameSet DudevaRer::requiredCoreMLModels() {
    // Core models shared by every language set; the language sets add vocabulary and voice files,
    // and Chinese also adds its g2pw model.
    return names({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
}

NameSet DudevaRer::requiredModels() { return joined(requiredCoreMLModels(), names({vocab, defaultVoiceFile})); }

NameSet DudevaRer::requiredModelsZh() {
    return joined(requiredCoreMLModels(), names({vocab, defaultVoiceFileZh, g2pwModelZh}));
}

NameSet DudevaRer::requiredModelsJa() { return joined(requiredCoreMLModels(), names({vocab, defaultVoiceFileJa})); }

const NameSet& NeuTts::requiredModels() {
    static const NameSet set = names({prefillFile, decodeFile, codecFile});
    return set;
}

const NameSet& Chatterbox::requiredModels() {
    static const NameSet set = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

const NameSet& ChatterboxNano::requiredModels() {
    static const NameSet set = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

NameSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
    // Any capacity other than standard uses the extended flow and vocoder files.
    if (capacity == ChatterboxNanoOutputCapacity::standard) return requiredModels();
    return names({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
}

// ----- Required names by repository ------------------------------------------

NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    // Repositories that ignore the variant return their fixed set whatever text is passed.
    switch (repo) {
        case Repo::vazS1Forms: return VazS1Forms::requiredModels();
        case Repo::vad: return VAD::requiredModels();
        case Repo::localVqe: return LocalVQE::requiredModels(variant);
        case Repo::parakeetV3: {
            // Absent or unknown precision text selects int8.
            const auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
            return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
        }
        case Repo::parakeetRedux:
        case Repo::parakeetUltra:
        case Repo::phonon2: return parakeetV3FamilyNames();
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual: return nemotronMultilingualNames();
        case Repo::diarizer:
            // An absent variant compares unequal to "offline", so only the exact text "offline"
            // selects the offline set.
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::dudevaRer: return DudevaRer::requiredModels();
        case Repo::dudevaRerZh: return DudevaRer::requiredModelsZh();
        case Repo::dudevaRerJa: return DudevaRer::requiredModelsJa();
        // A sortformer variant is taken as one whole relative path; without it, every variant's
        // fp16 file is required.
        case Repo::sortformer: return variant ? singleModelFile(*variant) : Sortformer::requiredModels();
        case Repo::nemotron3Diarization: return variant ? singleModelFile(*variant) : Nemotron3::requiredAssets();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // Each repository holds one training set only; asking for all four
            // could never be satisfied.
            if (variant) return singleModelFile(std::string(*variant) + std::string(compiledExtension));
            // With no variant, every step size of this repository's own training set is listed.
            // This requires that some variant in LSEEND::allVariants maps to this repository
            // through LSEEND::repo.
            return LSEEND::requiredModels(*lseendVariant(repo));
        // The variant is not used; the default GPU set is returned.
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            // Absent or unknown precision text selects int4.
            const auto precision = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
            return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
        }
        case Repo::styletts2: return styleTts2Names(variant);
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::luxtts: return LuxTts::requiredFiles(variant);
        case Repo::inflectMicro:
        case Repo::inflectNano: return Zudoror::requiredModels();
        case Repo::duravuvInt8:
        case Repo::duravuvFp32: return Duravuv::requiredModels();
        case Repo::chatterbox: return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            // Only the exact text "extended" picks the extended files.
            return ChatterboxNano::requiredModels(variant == "extended" ? ChatterboxNanoOutputCapacity::extended
                                                                        : ChatterboxNanoOutputCapacity::standard);
    }
    // Reached only for a Repo value outside the listed cases, which requires nothing.
    return {};
}

}  // namespace ModelNames
}  // namespace tessaro
