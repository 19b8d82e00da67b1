/*
 * Tests the ModelNames tables and functions that turn repositories, precisions and variant strings
 * into model file names and required sets. Constants are checked directly, raw-value parsers are
 * checked for exact, case-sensitive matching, and set builders are checked for each precision or
 * placement. The LuxTts default follows an environment variable. Variants that would produce a
 * path leaving the repository must throw InvalidModelNameError. getRequiredModelNames is checked
 * per repository through a table, with the helpers below building the shared expected sets.
 */
#include "engine/ModelNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "platform/foundation/Environment.hpp"

namespace tessaro {
namespace {

namespace MN = ModelNames;
using MN::NameSet;
using platform::foundation::ScopedEnvironment;
using NamePairs = std::vector<std::pair<std::string_view, std::string_view>>;

// Each pair is its own EXPECT_EQ, so one mismatch does not hide the rest. string_view comparison
// is by content.
void expectNames(const NamePairs& pairs) {
    for (const auto& [actual, expected] : pairs) EXPECT_EQ(actual, expected);
}

// Several namespaces share "vocab.json", and the EOU and Nemotron names are lower-case or nested
// paths, unlike the capitalised ASR names.
TEST(ModelNamesTest, RecogniserFileNames) {
    expectNames({
        {MN::ASR::preprocessor, "Preprocessor"}, {MN::ASR::preprocessorFile, "Preprocessor.mlmodelc"},
        {MN::ASR::encoder, "Encoder"}, {MN::ASR::encoderFile, "Encoder.mlmodelc"},
        {MN::ASR::decoder, "Decoder"}, {MN::ASR::decoderFile, "Decoder.mlmodelc"},
        {MN::ASR::joint, "JointDecision"}, {MN::ASR::jointFile, "JointDecision.mlmodelc"},
        {MN::ASR::ctcHead, "CtcHead"}, {MN::ASR::ctcHeadFile, "CtcHead.mlmodelc"},
        {MN::ASR::vocabularyFile, "parakeet_vocab.json"}, {MN::ASR::jointV3File, "JointDecisionv3.mlmodelc"},
        {MN::ASR::encoderV2File, "Encoder_v2.mlmodelc"}, {MN::ASR::encoderInt4File, "EncoderInt4.mlmodelc"},
        {MN::CTC::melSpectrogram, "MelSpectrogram"}, {MN::CTC::melSpectrogramPath, "MelSpectrogram.mlmodelc"},
        {MN::CTC::audioEncoder, "AudioEncoder"}, {MN::CTC::audioEncoderPath, "AudioEncoder.mlmodelc"},
        {MN::CTC::vocabularyPath, "vocab.json"},
        {MN::TDTJa::decoder, "Decoderv2"}, {MN::TDTJa::decoderFile, "Decoderv2.mlmodelc"},
        {MN::TDTJa::joint, "Jointerv2"}, {MN::TDTJa::jointFile, "Jointerv2.mlmodelc"},
        {MN::TDTJa::vocabularyFile, "vocab.json"},
        {MN::ParakeetEOU::encoderFile, "streaming_encoder.mlmodelc"}, {MN::ParakeetEOU::decoderFile, "decoder.mlmodelc"},
        {MN::ParakeetEOU::jointFile, "joint_decision.mlmodelc"}, {MN::ParakeetEOU::vocab, "vocab.json"},
        {MN::NemotronStreaming::decoderJointFile, "decoder_joint.mlmodelc"},
        {MN::NemotronStreaming::encoderInt8File, "encoder/encoder_int8.mlmodelc"},
        {MN::NemotronStreaming::tokenizer, "tokenizer.json"}, {MN::NemotronStreaming::metadata, "metadata.json"},
        {MN::NemotronMultilingualStreaming::preprocessorPackage, "preprocessor.mlpackage"},
        {MN::NemotronMultilingualStreaming::encoderPackage, "encoder.mlpackage"},
        {MN::NemotronMultilingualStreaming::decoderPackage, "decoder.mlpackage"},
        {MN::NemotronMultilingualStreaming::jointPackage, "joint.mlpackage"},
        {MN::ParakeetUnified::streamingEncoderInt8File, "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"},
        {MN::ParakeetUnified::streamingEncoderFp16File, "parakeet_unified_encoder_streaming_70_13_13.mlmodelc"},
        {MN::ParakeetUnified::decoderFile, "parakeet_unified_decoder.mlmodelc"},
        {MN::ParakeetUnified::jointDecisionFile, "parakeet_unified_joint_decision_single_step.mlmodelc"},
        {MN::Canary::projectionFile, "Projection.mlmodelc"}, {MN::Canary::encoderInt8, "EncoderInt8"},
        {MN::CohereTranscribe::decoderCacheExternalV2CompiledFile, "cohere_decoder_cache_external_v2.mlmodelc"},
        {MN::ParaformerZh::cifAlphasFile, "ParaformerCifAlphas.mlmodelc"},
        {MN::ParaformerZh::decoderInt8File, "ParaformerDecoder_int8.mlmodelc"},
        {MN::SenseVoice::encoderFp32File, "SenseVoiceSmall_fp32.mlmodelc"},
        {MN::VazS1Forms::modelFile, "vaz_s1_forms_fp16_options32.mlmodelc"},
    });
}

// Parsing is exact: "int8-v2" matches, but "int8v2" without the dash and "INT4" in capitals give
// nullopt. The loop checks that rawValue and the parser round-trip for every listed precision.
// Plain int8 maps to the unsuffixed "Encoder.mlmodelc".
TEST(ModelNamesTest, ParakeetEncoderPrecisionRawValuesAndBundles) {
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8v2"), std::nullopt);
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("INT4"), std::nullopt);
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8), "Encoder.mlmodelc");
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8V2), "Encoder_v2.mlmodelc");
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
    for (const auto precision : allParakeetEncoderPrecisions) {
        EXPECT_EQ(parakeetEncoderPrecisionFromRawValue(rawValue(precision)), precision);
    }
}

TEST(ModelNamesTest, RecogniserNameFunctions) {
    // The int4 precision swaps only the encoder, and the set uses the v3 joint.
    EXPECT_EQ(MN::ASR::requiredModelsV3(ParakeetEncoderPrecision::int4),
              (NameSet{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderInt8File);
    // An empty chunk string is spliced as-is, leaving "streaming_" followed directly by
    // ".mlmodelc"; the later test shows that path-like chunks throw instead.
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, ""),
              "parakeet_unified_encoder_streaming_.mlmodelc");
    EXPECT_EQ(MN::ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");

    const NameSet unifiedShared{"parakeet_unified_decoder.mlmodelc",
                                "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"};
    // Copies the shared set and adds one encoder file.
    auto with = [&](std::string_view extra) {
        NameSet set = unifiedShared;
        set.emplace(extra);
        return set;
    };
    // "offline-fp16" adds the fp16 offline encoder and bare "offline" adds the int8 one.
    // "streaming-fp16" and no variant add no encoder at all.
    EXPECT_EQ(MN::ParakeetUnified::requiredModels("offline-fp16"), with("parakeet_unified_encoder.mlmodelc"));
    EXPECT_EQ(MN::ParakeetUnified::requiredModels("offline"), with("parakeet_unified_encoder_int8.mlmodelc"));
    EXPECT_EQ(MN::ParakeetUnified::requiredModels("streaming-fp16"), unifiedShared);
    EXPECT_EQ(MN::ParakeetUnified::requiredModels(std::nullopt), unifiedShared);

    EXPECT_EQ(MN::Canary::requiredModels(CanaryPrecision::int8),
              (NameSet{"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
                       "vocab.json"}));
    EXPECT_EQ(MN::SenseVoice::requiredModels("fp32"),
              (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}));
    // Capitals do not select int8: "INT8" falls back to "SenseVoiceSmall.mlmodelc", while the
    // table row with lower-case "int8" gets "SenseVoiceSmall_int8.mlmodelc".
    EXPECT_EQ(MN::SenseVoice::requiredModels("INT8"),
              (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}));
}

TEST(ModelNamesTest, DiarizationAndEnhancementNames) {
    // The file name carries the parameter count, e.g. v1.3 gives "4.8M" and v1.2 gives "1.3M",
    // while the variant key omits it.
    EXPECT_EQ(MN::LocalVQE::modelFile(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms),
              "localvqe-v1.3-4.8M-16ms.mlmodelc");
    EXPECT_EQ(MN::LocalVQE::variantKey(LocalVqeVariant::v12, LocalVqeChunk::batch256ms), "v1.2-256ms");
    // Only an exact key narrows the set to one file. A version alone ("v1.2"), a differently cased
    // key, or no variant all give all four files.
    EXPECT_EQ(MN::LocalVQE::requiredModels("v1.2-256ms"), NameSet{"localvqe-v1.2-1.3M-256ms.mlmodelc"});
    const NameSet allVqe{"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc",
                         "localvqe-v1.2-1.3M-16ms.mlmodelc", "localvqe-v1.2-1.3M-256ms.mlmodelc"};
    EXPECT_EQ(MN::LocalVQE::allModels(), allVqe);
    EXPECT_EQ(MN::LocalVQE::requiredModels("v1.2"), allVqe);
    EXPECT_EQ(MN::LocalVQE::requiredModels("V1.2-256ms"), allVqe);
    EXPECT_EQ(MN::LocalVQE::requiredModels(std::nullopt), allVqe);

    using namespace MN::Sortformer;
    // Precision picks the directory under "v3/" and the variant picks the file name.
    EXPECT_EQ(fileName(Variant::efficientV2_1, ModelPrecision::palettized),
              "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
    EXPECT_EQ(bundle(Variant::fastV2_1), defaultBundle);
    EXPECT_EQ(offlineBundle(ModelPrecision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");
    SortformerConfig config = SortformerConfig::highContextV2();
    config.precision = ModelPrecision::palettized;
    // bundle(config) uses the config's own precision, so this resolves under "palettized"; with no
    // model variant set there is no bundle.
    EXPECT_EQ(bundle(config), "v3/palettized/SortformerNvidiaHigh_v2.mlmodelc");
    config.modelVariant.reset();
    EXPECT_EQ(bundle(config), std::nullopt);
    // Every variant accepts its own default configuration, but a config built for another variant
    // is rejected, e.g. fastV2 with the efficientV2_1 config.
    for (const auto variant : allVariants) EXPECT_TRUE(isCompatible(variant, defaultConfiguration(variant)));
    EXPECT_FALSE(isCompatible(Variant::fastV2, SortformerConfig::efficientV2_1()));
    // The default set has seven bundles, all under fp16; palettized files are never included.
    EXPECT_EQ(requiredModels(),
              (NameSet{"v3/fp16/Sortformer_v2.mlmodelc", "v3/fp16/Sortformer_v2.1.mlmodelc",
                       "v3/fp16/SortformerNvidiaLow_v2.mlmodelc", "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
                       "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
                       "v3/fp16/SortformerEfficient_v2.1.mlmodelc"}));
    EXPECT_EQ(modelPrecisionFromRawValue("palettized"), ModelPrecision::palettized);
    // Precision parsing is case-sensitive, so "FP16" is rejected.
    EXPECT_EQ(modelPrecisionFromRawValue("FP16"), std::nullopt);

    namespace L = MN::LSEEND;
    // Step sizes are given in tenths of a second: 0 and 6 are rejected and 3 maps to 300 ms.
    EXPECT_EQ(L::stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(L::stepSizeFromRawValue(6), std::nullopt);
    EXPECT_EQ(L::stepSizeFromRawValue(3), L::StepSize::step300ms);
    // The layout is "<step>/<name>_<step>.mlmodelc", e.g. callhome at 300 ms gives
    // "300ms/ls_eend_ch_300ms.mlmodelc".
    EXPECT_EQ(L::fileName(L::Variant::callhome, L::StepSize::step300ms), "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(L::bundle(L::Variant::dihard3, L::StepSize::step500ms),
              std::vector<std::string>{"500ms/ls_eend_dih3_500ms.mlmodelc"});
    EXPECT_EQ(L::defaultBundle(), L::bundle(L::defaultVariant, L::defaultStep));
    EXPECT_EQ(L::description(L::Variant::dihard2), "ls_eend_dih2");
    EXPECT_EQ(L::repo(L::Variant::callhome), Repo::lseendCallHome);
    // 20 is consistent with four variants at five steps each, as the lseendSteps rows below list.
    EXPECT_EQ(L::requiredModels().size(), 20U);

    expectNames({{MN::VAD::sileroVadFile, "silero-vad-unified-256ms-v6.2.1.mlmodelc"},
                 {MN::OfflineDiarizer::pldaRhoPath, "PldaRho.mlmodelc"},
                 {MN::OfflineDiarizer::pldaParameters, "plda-parameters.json"},
                 {MN::Nemotron3::weightsVersion, "ga-2026-09-23"},
                 {MN::Nemotron3::weightsVersionFile, ".tessaro-nemotron3-weights"},
                 {MN::CampPlus::modelFile, "CamPlusPlus.mlmodelc"}});
}

TEST(ModelNamesTest, SynthesisNames) {
    using P = PocketTtsModelPlacement;
    // int8 replaces the flow step with "flowlm_stepv2", while fp16 equals the default set, which
    // uses "flowlm_step" as in the pocketTts table row.
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::int8),
              (NameSet{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                       "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::fp16), MN::PocketTTS::requiredModels());
    // The ane placement renames the prefill and step models with "_ane" and keeps the decoders and
    // constants.
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::int8, P::ane),
              (NameSet{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                       "mimi_decoder.mlmodelc", "constants_bin"}));
    for (const auto precision : {PocketTtsPrecision::fp16, PocketTtsPrecision::int8}) {
        // With aneState, precision no longer matters: both precisions collapse to a single state
        // model plus the decoder and constants.
        EXPECT_EQ(MN::PocketTTS::requiredModels(precision, P::aneState),
                  (NameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    }

    EXPECT_EQ(MN::StyleTTS2::allModels().size(), 14U);
    // A bucket adds only the two length-specific models. 512 and 0 give empty sets even though the
    // styletts2 "t512" row still returns the base set.
    EXPECT_EQ(MN::StyleTTS2::bucketModels(128),
              (NameSet{"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}));
    EXPECT_TRUE(MN::StyleTTS2::bucketModels(512).empty());
    EXPECT_TRUE(MN::StyleTTS2::bucketModels(0).empty());

    namespace S = MN::Supertonic3;
    EXPECT_EQ(S::vectorEstimatorName(std::nullopt, std::nullopt), "VectorEstimator_v2");
    // The length comes before the precision in the name, e.g. L256 then int8.
    EXPECT_EQ(S::vectorEstimatorName("int8", 256), "VectorEstimator_v2_L256_int8");
    // A length moves the file into VectorEstimatorVariants/; with neither length nor precision it
    // stays at the top level.
    EXPECT_EQ(S::vectorEstimatorFileFor(std::nullopt, 128), "VectorEstimatorVariants/VectorEstimator_v2_L128.mlmodelc");
    EXPECT_EQ(S::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator_v2.mlmodelc");
    const auto ane = S::requiredFiles("ane-int8");
    // "ane-int8" gives two more files than "dyn-int8" and includes the L512 int8 estimator.
    EXPECT_EQ(ane.size(), 8U);
    EXPECT_TRUE(ane.count("VectorEstimatorVariants/VectorEstimator_v2_L512_int8.mlmodelc"));
    const auto dyn = S::requiredFiles("dyn-int8");
    EXPECT_EQ(dyn.size(), 6U);
    EXPECT_TRUE(dyn.count("VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"));
    // An empty precision after "dyn-" still builds a name, ending in a bare underscore.
    EXPECT_TRUE(S::requiredFiles("dyn-").count("VectorEstimatorVariants/VectorEstimator_v2_.mlmodelc"));
    // Without an "ane-" or "dyn-" prefix the text is ignored and the default six files are
    // returned.
    EXPECT_EQ(S::requiredFiles("int8"), S::requiredFiles());
    EXPECT_EQ(S::requiredFiles(std::nullopt), S::requiredFiles());
    EXPECT_EQ(S::requiredFiles().size(), 6U);

    EXPECT_EQ(MN::Zudoror::synthesizerFile(512), "synthesizer_f512.mlmodelc");
    EXPECT_EQ(MN::Zudoror::requiredModels().size(), 9U);
    EXPECT_TRUE(MN::Zudoror::requiredModels().count("synthesizer_f2048.mlmodelc"));

    // Ten files is consistent with the seven shared stage models plus vocabulary, voice and g2pw
    // files, as the dudevaRerZh row shows.
    EXPECT_EQ(MN::DudevaRer::requiredModelsZh().size(), 10U);
    EXPECT_TRUE(MN::DudevaRer::requiredModelsZh().count("g2pw/g2pw.mlmodelc"));
    EXPECT_TRUE(MN::DudevaRer::requiredModelsJa().count("voices/jf_alpha.bin"));
    EXPECT_TRUE(MN::DudevaRer::requiredModels().count("af_heart.bin"));

    EXPECT_EQ(MN::ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended),
              (NameSet{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                       "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}));
    EXPECT_EQ(MN::Chatterbox::auxFiles[2], "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    EXPECT_EQ(MN::ChatterboxNano::auxFiles[4], "tokenizer/added_tokens.json");
    // The NeuTts set holds model bundles only, with no tokenizer.
    EXPECT_EQ(MN::NeuTts::requiredModels().count("tokenizer.json"), 0U);
}

TEST(ModelNamesTest, LuxTtsVariantFollowsTheEnvironmentOnlyWhenNoneIsGiven) {
    // The value is trimmed and lower-cased, so " ANE \n" gives "ane" and "Gpu" gives "gpu". Unset,
    // empty and unrecognised values such as "cpu" all fall back to "gpu".
    const struct {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {{std::nullopt, "gpu"}, {" ANE \n", "ane"}, {"Gpu", "gpu"}, {"", "gpu"}, {"cpu", "gpu"}};
    for (const auto& c : cases) {
        // Each case gets its own ScopedEnvironment inside the loop. The streamed text names the
        // failing case, or "(unset)".
        ScopedEnvironment environment("TESSARO_LUXTTS_VARIANT", c.value);
        EXPECT_EQ(MN::LuxTts::defaultVariant(), c.expected) << c.value.value_or("(unset)");
    }
    ScopedEnvironment environment("TESSARO_LUXTTS_VARIANT", "ane");
    // With no explicit variant the environment value "ane" picks the ane directory, while an
    // explicit "gpu" below overrides it.
    EXPECT_EQ(MN::LuxTts::requiredFiles(std::nullopt),
              (NameSet{"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                       "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}));
    EXPECT_TRUE(MN::LuxTts::requiredFiles("gpu").count("gpu/TextEncoder.mlmodelc"));
}

TEST(ModelNamesTest, VariantsThatBecomeNamesMustStayInsideTheRepository) {
    // The embedded-NUL case needs the length-taking constructor, because a plain literal would
    // stop at the NUL. Each bad text is tried as a LuxTts variant, a ParakeetUnified chunk, and a
    // Supertonic3 suffix after "dyn-" and "ane-".
    for (const std::string& bad : std::vector<std::string>{"../x", "a/b", std::string("a\0b", 3), ".."}) {
        EXPECT_THROW(MN::LuxTts::requiredFiles(bad), InvalidModelNameError);
        EXPECT_THROW(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, bad),
                     InvalidModelNameError);
        EXPECT_THROW(MN::Supertonic3::requiredFiles("dyn-" + bad), InvalidModelNameError);
        EXPECT_THROW(MN::Supertonic3::requiredFiles("ane-" + bad), InvalidModelNameError);
    }
    // Empty and "." are rejected as LuxTts directory names, even though they contain no slash.
    EXPECT_THROW(MN::LuxTts::textEncoderFile(""), InvalidModelNameError);
    EXPECT_THROW(MN::LuxTts::fmDecoderFile("."), InvalidModelNameError);
    for (const std::string& bad :
         std::vector<std::string>{"/etc/passwd", "v3/../../x.mlmodelc", "v3//x", "", "./x", std::string("x\0", 2)}) {
        EXPECT_THROW(MN::getRequiredModelNames(Repo::sortformer, bad), InvalidModelNameError);
        EXPECT_THROW(MN::getRequiredModelNames(Repo::nemotron3Diarization, bad), InvalidModelNameError);
        // LS-EEND appends ".mlmodelc", so an empty variant still names a file.
        if (!bad.empty()) {
            EXPECT_THROW(MN::getRequiredModelNames(Repo::lseendAmi, bad), InvalidModelNameError);
        }
    }
    // FAIL() is reached only if no exception is thrown. The message must quote the offending
    // variant.
    try {
        MN::LuxTts::requiredFiles("../up");
        FAIL();
    } catch (const InvalidModelNameError& error) {
        EXPECT_NE(std::string(error.what()).find("\"../up\""), std::string::npos) << error.what();
    }
}

// expected is compared as a whole set, so both missing and extra names fail the row.
struct RequiredRow {
    Repo repo;
    std::optional<std::string> variant;
    NameSet expected;
};

// The default parakeetV3 set. The table shows that other repositories reuse it and ignore a
// precision variant, e.g. parakeetUltra with "int4".
const NameSet parakeetV3Set{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                            "JointDecisionv3.mlmodelc"};
const NameSet styleBase{"text_encoder_fp16.mlmodelc",     "bert_fp16.mlmodelc",
                        "ref_encoder_fp16.mlmodelc",      "fused_diffusion_sampler_fp16.mlmodelc",
                        "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                        "decoder_pre_fp16.mlmodelc",      "decoder_upsample_fp16.mlmodelc"};
// "standard" and capitalised "Extended" both map here; only lower-case "extended" gets the larger
// N1000/T2000 set.
const NameSet nanoStandard{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                           "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
// The seven stage models shared by the three DudevaRer language repositories, which differ only in
// their vocabulary, voice and g2p extras.
const NameSet dudevaRerStages{"KokoroAlbert.mlmodelc",     "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                              "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                              "KokoroTail_v2.mlmodelc"};

// base is taken by value, so the shared constants above stay unchanged.
NameSet plus(NameSet base, std::initializer_list<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
}

// For example, "ls_eend_ch" gives five names from "100ms/ls_eend_ch_100ms.mlmodelc" to
// "500ms/ls_eend_ch_500ms.mlmodelc".
NameSet lseendSteps(const std::string& name) {
    NameSet set;
    for (const char* step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
        set.insert(std::string(step) + "/" + name + "_" + step + ".mlmodelc");
    }
    return set;
}

TEST(ModelNamesTest, RequiredNamesPerRepositoryAndVariant) {
    // Notable rows: vazS1Forms ignores its variant. Diarizer "offline" selects the offline set,
    // but "Offline" falls back to the default pair. Sortformer and nemotron3Diarization return a
    // given variant alone as the file name. LS-EEND appends ".mlmodelc" to its variant even when
    // it names another variant's file. canary1bV2 defaults to int4, while "fp16" uses the plain
    // names.
    const std::vector<RequiredRow> rows = {
        {Repo::vazS1Forms, "x", {"vaz_s1_forms_fp16_options32.mlmodelc"}},
        {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::localVqe, "v1.3-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc"}},
        {Repo::parakeetV3, std::nullopt, parakeetV3Set},
        {Repo::parakeetV3, "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "fp16", parakeetV3Set},
        {Repo::parakeetRedux, std::nullopt, parakeetV3Set},
        {Repo::parakeetUltra, "int4", parakeetV3Set},
        {Repo::phonon2, std::nullopt, parakeetV3Set},
        {Repo::parakeetV2, "int4",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::parakeetCtc06b, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, std::nullopt, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::campPlus, std::nullopt, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, std::nullopt, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh, std::nullopt,
         {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
          "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa, std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou320, std::nullopt,
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::nemotronStreaming560, std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::parakeetUnified, "offline-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
        {Repo::nemotronMultilingual, std::nullopt,
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, std::nullopt, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::dudevaRer, std::nullopt, plus(dudevaRerStages, {"vocab.json", "af_heart.bin"})},
        {Repo::dudevaRerZh, std::nullopt,
         plus(dudevaRerStages, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::dudevaRerJa, std::nullopt, plus(dudevaRerStages, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc", {"v3/fp16/Sortformer_v2.1.mlmodelc"}},
        {Repo::sortformer, std::nullopt, MN::Sortformer::requiredModels()},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "model.mlmodelc", {"model.mlmodelc"}},
        {Repo::lseendAmi, "300ms/ls_eend_ch_300ms", {"300ms/ls_eend_ch_300ms.mlmodelc"}},
        {Repo::lseendAmi, std::nullopt, lseendSteps("ls_eend_ami")},
        {Repo::lseendCallHome, std::nullopt, lseendSteps("ls_eend_ch")},
        {Repo::lseendDihard2, std::nullopt, lseendSteps("ls_eend_dih2")},
        {Repo::lseendDihard3, std::nullopt, lseendSteps("ls_eend_dih3")},
        {Repo::pocketTts, std::nullopt,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {Repo::multilingualG2p, std::nullopt, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, std::nullopt,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, std::nullopt,
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, std::nullopt,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2, "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::styletts2, std::nullopt, styleBase},
        {Repo::styletts2, "all", MN::StyleTTS2::allModels()},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t512", styleBase},
        {Repo::supertonic3, "dyn-int8",
         {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc", "tts.json",
          "unicode_indexer.json", "VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"}},
        {Repo::neuTts, std::nullopt,
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts, "ane",
         {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::inflectNano, std::nullopt, MN::Zudoror::requiredModels()},
        {Repo::duravuvFp32, std::nullopt, {"DuravuvText.mlmodelc", "DuravuvAcoustic.mlmodelc", "vocab.json"}},
        {Repo::chatterbox, std::nullopt,
         {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc",
          "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, "standard", nanoStandard},
        {Repo::chatterboxNano, "Extended", nanoStandard},
        {Repo::chatterboxNano, "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    };
    for (const auto& row : rows) {
        // Labels each failure with the repository's raw value and the variant, or "(none)".
        SCOPED_TRACE(rawValue(row.repo) + " / " + row.variant.value_or("(none)"));
        // The string_view points into the row's string, which outlives the call.
        const std::optional<std::string_view> variant =
            row.variant ? std::optional<std::string_view>(*row.variant) : std::nullopt;
        EXPECT_EQ(MN::getRequiredModelNames(row.repo, variant), row.expected);
    }
}

// Clears the LuxTts variable so the default resolves to "gpu" regardless of the caller's
// environment.
TEST(ModelNamesTest, EveryRepositoryHasARequiredSet) {
    ScopedEnvironment environment("TESSARO_LUXTTS_VARIANT", std::nullopt);
    for (const auto repo : allRepos()) {
        // Every repository must yield a non-empty set when no variant is given.
        EXPECT_FALSE(MN::getRequiredModelNames(repo, std::nullopt).empty()) << rawValue(repo);
    }
    EXPECT_TRUE(MN::getRequiredModelNames(Repo::luxtts, std::nullopt).count("gpu/TextEncoder.mlmodelc"));
}

}  // namespace
}  // namespace tessaro
