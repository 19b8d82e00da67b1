/*
 * Holds the numbers, voice lists and asset file names that the engine's code reads instead of
 * literals. maxPhonemeLength is maxInputTokens minus the two framing tokens that encode adds. The
 * voice arrays group names per language, and each per-language default voice appears in its own
 * array. Every local asset name is paired with a remote name, and the two are currently identical.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The numbers, voice names and asset names every part of the Kokoro engine shares.
namespace tessaro::DudevaRerConstants {

// Output rate in Hz: one second of speech is 24000 samples.
inline constexpr int sampleRate = 24000;
// The start and end tokens share id 0, so every encoded sequence begins and ends with 0.
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
// 512 = 510 phoneme tokens + start token + end token.
inline constexpr int maxInputTokens = 512;
// Caps the scalars that encode accepts. It is also the chunk size used by the manager's chunker.
inline constexpr int maxPhonemeLength = 510;
// Has the same value as maxPhonemeLength. runChain slices the voice pack by phoneme scalar count,
// which encode caps at 510.
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
inline constexpr int maxAcousticFrames = 2000;
// The manager's parameter defaults use a literal 1.0f of the same value rather than this constant.
inline constexpr float defaultSpeed = 1.0f;

// Default voice per variant; each one appears in the matching voice array below.
inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view defaultVoiceSpanish = "ef_dora";
inline constexpr std::string_view defaultVoiceFrench = "ff_siwis";

// The array size is part of the type, so adding or removing a name means changing the count. Every
// name in the Japanese, Spanish and French lists also appears here.
inline constexpr std::array<std::string_view, 54> englishVoices{
    "af_alloy",   "af_aoede",    "af_bella",      "af_heart",    "af_jessica",  "af_kore",     "af_nicole",
    "af_nova",    "af_river",    "af_sarah",      "af_sky",      "am_adam",     "am_echo",     "am_eric",
    "am_fenrir",  "am_liam",     "am_michael",    "am_onyx",     "am_puck",     "am_santa",    "bf_alice",
    "bf_emma",    "bf_isabella", "bf_lily",       "bm_daniel",   "bm_fable",    "bm_george",   "bm_lewis",
    "ef_dora",    "em_alex",     "em_santa",      "ff_siwis",    "hf_alpha",    "hf_beta",     "hm_omega",
    "hm_psi",     "if_sara",     "im_nicola",     "jf_alpha",    "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
    "jm_kumo",    "pf_dora",     "pm_alex",       "pm_santa",    "zf_xiaobei",  "zf_xiaoni",   "zf_xiaoxiao",
    "zf_xiaoyi",  "zm_yunjian",  "zm_yunxi",      "zm_yunxia",   "zm_yunyang"};

// 103 names: eleven rows of nine plus four. They include three names without the numbered pattern.
inline constexpr std::array<std::string_view, 103> mandarinVoices{
    "af_maple", "af_sol",   "bf_vale",  "zf_001",   "zf_002",   "zf_003",   "zf_004",   "zf_005",   "zf_006",
    "zf_007",   "zf_008",   "zf_017",   "zf_018",   "zf_019",   "zf_021",   "zf_022",   "zf_023",   "zf_024",
    "zf_026",   "zf_027",   "zf_028",   "zf_032",   "zf_036",   "zf_038",   "zf_039",   "zf_040",   "zf_042",
    "zf_043",   "zf_044",   "zf_046",   "zf_047",   "zf_048",   "zf_049",   "zf_051",   "zf_059",   "zf_060",
    "zf_067",   "zf_070",   "zf_071",   "zf_072",   "zf_073",   "zf_074",   "zf_075",   "zf_076",   "zf_077",
    "zf_078",   "zf_079",   "zf_083",   "zf_084",   "zf_085",   "zf_086",   "zf_087",   "zf_088",   "zf_090",
    "zf_092",   "zf_093",   "zf_094",   "zf_099",   "zm_009",   "zm_010",   "zm_011",   "zm_012",   "zm_013",
    "zm_014",   "zm_015",   "zm_016",   "zm_020",   "zm_025",   "zm_029",   "zm_030",   "zm_031",   "zm_033",
    "zm_034",   "zm_035",   "zm_037",   "zm_041",   "zm_045",   "zm_050",   "zm_052",   "zm_053",   "zm_054",
    "zm_055",   "zm_056",   "zm_057",   "zm_058",   "zm_061",   "zm_062",   "zm_063",   "zm_064",   "zm_065",
    "zm_066",   "zm_068",   "zm_069",   "zm_080",   "zm_081",   "zm_082",   "zm_089",   "zm_091",   "zm_095",
    "zm_096",   "zm_097",   "zm_098",   "zm_100"};

inline constexpr std::array<std::string_view, 5> japaneseVoices{"jf_alpha", "jf_gongitsune", "jf_nezumi",
                                                                "jf_tebukuro", "jm_kumo"};
inline constexpr std::array<std::string_view, 3> spanishVoices{"ef_dora", "em_alex", "em_santa"};
inline constexpr std::array<std::string_view, 1> frenchVoices{"ff_siwis"};

// Local subdirectory for the Mandarin G2P assets. The remote repository and remote subdirectory
// below say where they are fetched from.
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pRemoteRepo = "Norvale/kokoro-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
// The three jieba tables each have a local name and a remote name.
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
// Local and remote locations of the g2pw model bundle and its text files.
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
// Collects the five Japanese file names above in one array so they can be iterated together.
inline constexpr std::array<std::string_view, 5> japaneseG2PFiles{
    japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile,
    japaneseConnectionMatrixFile, japaneseWordListFile};
// Names of the lexicon cache files for the French and Spanish front ends.
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

}  // namespace tessaro::DudevaRerConstants
