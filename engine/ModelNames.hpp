/*
 * Declares the fixed model and data file names that each engine family expects inside a
 * repository's local folder, grouped into one namespace per family. Most families give a bare
 * model name next to its compiled ".mlmodelc" file name, plus a function that returns the set of
 * names a folder must hold. Families with precisions, variants, buckets or step sizes compute
 * their names from enums or caller text, and the enums that need text or iteration have paired
 * rawValue/FromRawValue conversions and an "all" array. getRequiredModelNames takes a Repo and an
 * optional variant and returns the names that must exist before loading. InvalidModelNameError is
 * the error for caller text that would leave the folder.
 */
#pragma once

#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ASR/Canary/CanaryPrecision.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeVariant.hpp"
#include "engine/Repo.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"
#include "engine/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "engine/TTS/PocketTTS/PocketTtsPrecision.hpp"

// Model file names are paths relative to a repository's local folder and are
// compared case-sensitively. ".mlmodelc" names are compiled bundles (folders),
// ".mlpackage" uncompiled packages, anything else a data file.

namespace tessaro {

// Forward declaration is enough because SortformerConfig only appears here by const reference.
struct SortformerConfig;

// Encoder bundle of the batch Parakeet recogniser.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

// Lists every enumerator in declaration order for iteration; adding an enumerator means growing
// the array size and this list, or loops over it will skip the new value.
inline constexpr std::array<ParakeetEncoderPrecision, 3> allParakeetEncoderPrecisions{
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};

// The lookup from text returns an optional, so callers must handle text that names no precision.
std::string_view rawValue(ParakeetEncoderPrecision precision);
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text);
// Returns a string_view, so the result must refer to storage outliving the call;
// ASR::requiredModelsV3 takes the same enum.
std::string_view encoderFileName(ParakeetEncoderPrecision precision);

// A caller-supplied variant or suffix that would end up in a file or folder
// name but could leave the repository folder ("/", "..", NUL, ...).
class InvalidModelNameError : public std::invalid_argument {
public:
    // Derives from std::invalid_argument, so handlers for that type or for std::logic_error also
    // catch it; the offending text is passed in.
    explicit InvalidModelNameError(std::string_view text);
};

namespace ModelNames {

using NameSet = std::set<std::string>;

// Which names must be present in a repository's local folder before its
// models can be loaded. A variant a repository does not recognise selects its
// default; a variant used as a file name must be a safe relative path.
NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant);

// ----- Recognisers -------------------------------------------------------

namespace ASR {
// Each bare name is followed by its file, which is the same text plus ".mlmodelc"; the bare names
// carry no suffix and so are not file names under the rule above, and renaming one of a pair
// without the other breaks the match.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
// A JSON data file rather than a compiled bundle.
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
// These three bundle names have no bare-name counterpart.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
// Returned by const reference, so a caller that needs to add or remove names must copy the set
// first.
const NameSet& requiredModels();
// Models whose encoder is fused into the preprocessor.
const NameSet& requiredModelsFused();
// Returned by value because its contents depend on the precision.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// Takes the Repo and returns a computed string, unlike the fixed vocabularyFile above.
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace CTC {
// This family uses a "Path" suffix where the others use "File", for the same kind of relative
// name.
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

namespace TDTJa {
// Preprocessor and encoder names match the ASR ones exactly; that only works because each name set
// is resolved inside one repository's own folder.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
// Decoder and joint differ from ASR by name, so the two families' sets cannot be swapped.
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

namespace ParakeetEOU {
// Lower-case names; since comparison is case-sensitive, "decoder" here and "Decoder" in ASR are
// different names.
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// Tokenizer and metadata are plain JSON data files next to the bundles.
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
// Includes a subfolder, so the relative path has a "/" in it; the bundle lives at "encoder/"
// inside the repository folder.
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// Has no requiredModels function; each stage is listed both as a compiled ".mlmodelc" bundle and
// as an uncompiled ".mlpackage".
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
// Uncompiled package names for the same four stages listed above.
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
}  // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
// The int8 and fp16 streaming names differ only by the "_int8" tail; the offline pair below
// follows the same pattern.
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
// The suffix goes into the file name, so it must be a plain name.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
// Takes only the enum, so no caller text reaches this name.
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
// Takes optional variant text; under getRequiredModelNames's rule, text the repository does not
// recognise selects its default.
NameSet requiredModels(std::optional<std::string_view> variant);
}  // namespace ParakeetUnified

namespace Canary {
// Only preprocessor and projection have file constants here; the encoder and decoder entries are
// bare names, one per precision, with no ".mlmodelc" counterpart declared.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// Returned by value because the set depends on the CanaryPrecision.
NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
// The compiled file names are the bare names plus ".mlmodelc"; the "_v2" decoder and the plain one
// are separate bundles.
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// Two fixed sets exist side by side; the "Legacy" one is a separate set, both returned by const
// reference.
const NameSet& requiredModels();
const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace ParaformerZh {
// Every model comes in a default and an "_int8" form; CifAlphas has only the default.
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace SenseVoice {
// Three encoder forms share one preprocessor; the "_int8" and "_fp32" names are the default name
// plus a tail.
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The fixed set is returned by const reference; the overload below builds a set by value from
// optional precision text.
const NameSet& requiredModels();
// Precision arrives as text, not an enum, so the result must cover text that matches none of the
// encoder forms.
NameSet requiredModels(std::optional<std::string_view> precision);
}  // namespace SenseVoice

namespace VazS1Forms {
// A single bundle; the set holds the one name, fixed.
inline constexpr std::string_view model = "vaz_s1_forms_fp16_options32";
inline constexpr std::string_view modelFile = "vaz_s1_forms_fp16_options32.mlmodelc";
const NameSet& requiredModels();
}  // namespace VazS1Forms

// ----- Voice activity, enhancement, diarization, speakers ------------------

namespace VAD {
// The dots inside the bare name are part of the name and not an extension; only the File constant
// ends in ".mlmodelc".
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
// Preprocessor and scorer bundles, each as a bare name and file pair.
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace FsmnVad

namespace LocalVQE {
// Both the file name and the key are built from the same variant and chunk pair.
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
// Every file across all variant and chunk pairs, returned by const reference.
const NameSet& allModels();
// One file when the text is exactly a variant key, else all of them.
NameSet requiredModels(std::optional<std::string_view> variant);
}  // namespace LocalVQE

namespace Diarizer {
// Segmentation and embedding bundles for the streaming diarizer, each as a name and file pair.
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
// Each Path constant is initialised from its File constant, so both names always hold the same
// text and change together.
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
// A JSON data file alongside the three bundles.
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace Sortformer {
// Two precisions; the text form and subdirectory of each come from the functions below.
enum class ModelPrecision { fp16, palettized };
// Lists both precisions for iteration; keep it in step with the enum.
inline constexpr std::array<ModelPrecision, 2> allModelPrecisions{ModelPrecision::fp16, ModelPrecision::palettized};
std::string_view rawValue(ModelPrecision precision);
// Returns an optional, so text naming no precision must be handled by the caller.
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text);
std::string_view subdirectory(ModelPrecision precision);

// Seven variants; allVariants below must list each one and keep its size at seven.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
// Iteration order is the enum's declaration order.
inline constexpr std::array<Variant, 7> allVariants{Variant::fastV2,          Variant::fastV2_1,
                                                    Variant::balancedV2,      Variant::balancedV2_1,
                                                    Variant::highContextV2,   Variant::highContextV2_1,
                                                    Variant::efficientV2_1};
std::string_view name(Variant variant);
// Returned by const reference, so the configuration must outlive any use of that reference.
const SortformerConfig& defaultConfiguration(Variant variant);
// The one-argument overload takes no precision.
std::string fileName(Variant variant, ModelPrecision precision);
std::string fileName(Variant variant);
// Whether a compiled model of this variant fits the configuration's shapes.
bool isCompatible(Variant variant, const SortformerConfig& config);

// defaultBundle spells out the same leading folder as a literal, so changing this constant does
// not update defaultBundle.
inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
// The variant used when none is chosen.
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
// A bare name with no ".mlmodelc" suffix; offlineBundle builds the path from a precision.
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";

std::string bundle(Variant variant);
std::string bundle(Variant variant, ModelPrecision precision);
// Returns an optional because a configuration may fit no variant; isCompatible is the per-variant
// test.
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
// Takes no variant or precision and returns a set by value.
NameSet requiredModels();
}  // namespace Sortformer

namespace LSEEND {
// Four variants, each with a description and a Repo from the functions below.
enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> allVariants{Variant::ami, Variant::callhome, Variant::dihard2,
                                                    Variant::dihard3};

// Enumerator values are explicit, from 1 to 5; going by the names, each value is the step as a
// multiple of 100 ms, so step300ms is 3.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr std::array<StepSize, 5> allStepSizes{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                      StepSize::step400ms, StepSize::step500ms};
int rawValue(StepSize step);
// Returns an optional, so integers with no enumerator, such as 0 or 6, must be handled by the
// caller.
std::optional<StepSize> stepSizeFromRawValue(int value);
std::string description(StepSize step);

std::string_view name(Variant variant);
std::string_view description(Variant variant);
// Each variant maps to a Repo, so the names for a variant are relative to that repository's
// folder.
Repo repo(Variant variant);
// Unlike name(Variant), which returns a string_view, this overload builds a string from the
// variant and step together.
std::string name(Variant variant, StepSize step);
std::string fileName(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// A bundle here is a list of names rather than one path; the default list is returned by const
// reference.
const std::vector<std::string>& defaultBundle();
std::vector<std::string> bundle(Variant variant, StepSize step);
// Every step of every training set.
NameSet requiredModels();
// Every step of one training set.
NameSet requiredModels(Variant variant);
}  // namespace LSEEND

namespace Nemotron3 {
// Raw .bin data files, not compiled bundles.
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
// A fixed literal kept beside weightsVersionFile, whose name starts with a dot, so listings that
// skip hidden entries will not show that file.
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".tessaro-nemotron3-weights";
// Named requiredAssets rather than requiredModels and returned by const reference.
const NameSet& requiredAssets();
}  // namespace Nemotron3

namespace CampPlus {
// Preprocessor and model bundles, each as a bare name and file pair.
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
const NameSet& requiredModels();
}  // namespace CampPlus

// ----- Synthesis and phonemizers --------------------------------------------

namespace PocketTTS {
// Several stages have alternate forms, marked by "v2", "v3", "_ane" or "_fused" tails on the name.
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
// A folder name; the .bin files below are data files, not bundles.
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
// These carry no file extension and are not file names under the rule above.
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction
const NameSet& requiredModels();
// Returns a string_view, so the result must refer to storage that outlives the call.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision);
// The overloads narrow the set by precision alone or by precision and placement; each returns by
// value.
NameSet requiredModels(PocketTtsPrecision precision);
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
}  // namespace PocketTTS

namespace StyleTTS2 {
// Every name ends in "_fp16"; bert and the fused sampler also have bucket forms for 64, 128 and
// 256, named by a "_tNNN" tail.
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
const NameSet& requiredModels();
// allModels and requiredModels are separate fixed sets returned by const reference; bucketModels
// builds a set for an int bucket.
const NameSet& allModels();
NameSet bucketModels(int t);
}  // namespace StyleTTS2

namespace Supertonic3 {
// Model names carry "_v2" except the vocoder; tts.json and unicode_indexer.json are JSON data
// files.
inline constexpr std::string_view textEncoder = "TextEncoder_v2";
inline constexpr std::string_view textEncoderFile = "TextEncoder_v2.mlmodelc";
inline constexpr std::string_view durationPredictor = "DurationPredictor_v2";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline constexpr std::string_view vectorEstimator = "VectorEstimator_v2";
inline constexpr std::string_view vectorEstimatorFile = "VectorEstimator_v2.mlmodelc";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
// A subfolder name for vector estimator variants.
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// Three bucket sizes in ascending order; vectorEstimatorName takes an optional int bucket.
inline constexpr std::array<int, 3> aneBuckets{128, 256, 512};
const NameSet& requiredModels();
// Four fixed file sets, each returned by const reference.
const NameSet& sharedModelFiles();
const NameSet& companionFiles();
const NameSet& requiredFiles();
// The suffix goes into the file name, so it must be a plain name.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// Takes the same optional suffix and bucket as vectorEstimatorName, so the same plain-name rule
// applies to the suffix.
std::string vectorEstimatorFileFor(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// Takes optional variant text and returns a set by value.
NameSet requiredFiles(std::optional<std::string_view> veVariant);
}  // namespace Supertonic3

namespace Zudoror {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// The file name is computed from an int frame count.
std::string synthesizerFile(int frames);
const NameSet& requiredModels();
}  // namespace Zudoror

namespace Duravuv {
// Full file names only; there are no bare-name constants here.
inline constexpr std::string_view textFile = "DuravuvText.mlmodelc";
inline constexpr std::string_view acousticFile = "DuravuvAcoustic.mlmodelc";
inline constexpr std::string_view vocabFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace Duravuv

namespace LuxTts {
// The two variant names that the file functions below take as text.
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
// Both vocoders sit in the "vocoder" subfolder.
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// "TESSARO_LUXTTS_VARIANT", read on every call.
std::optional<std::string> variantOverride();
// Returns a string by value, not a constant.
std::string defaultVariant();
// The variant names a folder, so it must be a plain name.
std::string textEncoderFile(std::string_view variant);
// Takes the same variant text as textEncoderFile, so the same plain-name rule applies.
std::string fmDecoderFile(std::string_view variant);
// Takes optional variant text and returns a set by value.
NameSet requiredFiles(std::optional<std::string_view> variant);
}  // namespace LuxTts

namespace MultilingualG2P {
// Encoder and decoder bundles, each as a bare name and file pair.
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
// Unlike the other bare names, this one pairs with a ".json" data file rather than a ".mlmodelc"
// bundle.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace DudevaRer {
// These constants already are full file names with the ".mlmodelc" suffix; there are no bare-name
// counterparts.
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// The default voice sits at the folder root, while the Chinese and Japanese defaults sit under
// "voices/".
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
// A bundle inside the "g2pw" subfolder.
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
// All four sets are built and returned by value.
NameSet requiredCoreMLModels();
NameSet requiredModels();
NameSet requiredModelsZh();
NameSet requiredModelsJa();
}  // namespace DudevaRer

namespace NeuTts {
// Full file names only; the digits inside them are part of the names.
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
const NameSet& requiredModels();
}  // namespace NeuTts

namespace Chatterbox {
// Full file names only; the three data files below sit under "tables/" and "tokenizer/"
// subfolders.
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const NameSet& requiredModels();
// Holds views of the three constants above rather than copies of the text, so it follows any
// change to them; keep the size at three.
inline constexpr std::array<std::string_view, 3> auxFiles{tablesFile, defaultVoiceFile, tokenizerFile};
}  // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
// The same text as Chatterbox::vocoderFile but a separate constant, so changing one does not
// change the other.
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
// Larger flow and vocoder bundles next to the standard pair.
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
const NameSet& requiredModels();
// Returns a set by value chosen by ChatterboxNanoOutputCapacity; the fixed set above is returned
// by const reference.
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
// Views of the five tokenizer and table constants above; keep the size at five when adding one.
inline constexpr std::array<std::string_view, 5> auxFiles{tablesFile, defaultVoiceFile, vocabFile, mergesFile,
                                                          addedTokensFile};
}  // namespace ChatterboxNano

}  // namespace ModelNames
}  // namespace tessaro
