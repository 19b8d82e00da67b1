#include "engine/Repo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace tessaro {
namespace {

struct RepoRow {
    Repo repo;
    std::string rawValue;
    std::string name;
    std::string folderName;
    std::string remotePath;
    std::optional<std::string> subPath;
    std::string revision;
};

// Declaration order; every text as published on the hub and on disk.
const RepoRow rows[] = {
    {Repo::vazS1Forms, "Norvale/vaz-s1-forms-coreml", "vaz-s1-forms-coreml", "vaz-s1-forms", "Norvale/vaz-s1-forms-coreml", std::nullopt, "main"},
    {Repo::vad, "Norvale/silero-vad-coreml", "silero-vad-coreml", "silero-vad", "Norvale/silero-vad-coreml", std::nullopt, "main"},
    {Repo::localVqe, "Norvale/localvqe-coreml", "localvqe-coreml", "localvqe", "Norvale/localvqe-coreml", std::nullopt, "main"},
    {Repo::parakeetV3, "Norvale/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3", "Norvale/parakeet-tdt-0.6b-v3-coreml", std::nullopt, "main"},
    {Repo::parakeetRedux, "Norvale/parakeet-redux-coreml", "parakeet-redux-coreml", "parakeet-redux", "Norvale/parakeet-redux-coreml", std::nullopt, "main"},
    {Repo::parakeetUltra, "Norvale/parakeet-ultra-coreml", "parakeet-ultra-coreml", "parakeet-ultra", "Norvale/parakeet-ultra-coreml", std::nullopt, "main"},
    {Repo::phonon2, "Norvale/phonon-2-coreml", "phonon-2-coreml", "phonon-2", "Norvale/phonon-2-coreml", std::nullopt, "main"},
    {Repo::parakeetV2, "Norvale/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2", "Norvale/parakeet-tdt-0.6b-v2-coreml", std::nullopt, "main"},
    {Repo::parakeetCtc110m, "Norvale/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "Norvale/parakeet-ctc-110m-coreml", std::nullopt, "main"},
    {Repo::parakeetCtc06b, "Norvale/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "Norvale/parakeet-ctc-0.6b-coreml", std::nullopt, "main"},
    {Repo::senseVoiceSmall, "Norvale/sensevoice-small-coreml", "sensevoice-small-coreml", "sensevoice-small", "Norvale/sensevoice-small-coreml", std::nullopt, "main"},
    {Repo::campPlus, "Norvale/campplus-coreml", "campplus-coreml", "campplus", "Norvale/campplus-coreml", std::nullopt, "main"},
    {Repo::fsmnVad, "Norvale/fsmn-vad-coreml", "fsmn-vad-coreml", "fsmn-vad", "Norvale/fsmn-vad-coreml", std::nullopt, "main"},
    {Repo::paraformerLargeZh, "Norvale/paraformer-large-zh-coreml", "paraformer-large-zh-coreml", "paraformer-large-zh", "Norvale/paraformer-large-zh-coreml", std::nullopt, "main"},
    {Repo::parakeetJa, "Norvale/parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", "parakeet-ja", "Norvale/parakeet-0.6b-ja-coreml", std::nullopt, "main"},
    {Repo::parakeetEou160, "Norvale/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms", "Norvale/parakeet-realtime-eou-120m-coreml", "160ms", "main"},
    {Repo::parakeetEou320, "Norvale/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms", "Norvale/parakeet-realtime-eou-120m-coreml", "320ms", "main"},
    {Repo::parakeetEou1280, "Norvale/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms", "Norvale/parakeet-realtime-eou-120m-coreml", "1280ms", "main"},
    {Repo::nemotronStreaming2240, "Norvale/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms", "Norvale/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "main"},
    {Repo::nemotronStreaming1120, "Norvale/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms", "Norvale/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "main"},
    {Repo::nemotronStreaming560, "Norvale/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms", "Norvale/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "main"},
    {Repo::parakeetUnified, "Norvale/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", "Norvale/parakeet-unified-en-0.6b-coreml", std::nullopt, "main"},
    {Repo::nemotronMultilingual, "Norvale/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual", "Norvale/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt, "main"},
    {Repo::diarizer, "Norvale/speaker-diarization-coreml", "speaker-diarization-coreml", "speaker-diarization", "Norvale/speaker-diarization-coreml", std::nullopt, "df2625ac79a7ac6b65ad868fee6d80f320da4232"},
    {Repo::kokoro, "Norvale/kokoro-82m-coreml", "kokoro-82m-coreml", "kokoro", "Norvale/kokoro-82m-coreml", std::nullopt, "main"},
    {Repo::dudevaRer, "Norvale/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "Norvale/kokoro-82m-coreml", "ANE", "main"},
    {Repo::dudevaRerZh, "Norvale/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "Norvale/kokoro-82m-coreml", "ANE-zh", "main"},
    {Repo::dudevaRerJa, "Norvale/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "Norvale/kokoro-82m-coreml", "ANE-ja", "main"},
    {Repo::sortformer, "Norvale/diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "sortformer", "Norvale/diar-streaming-sortformer-coreml", std::nullopt, "main"},
    {Repo::nemotron3Diarization, "Norvale/nemotron-3-diarization-coreml", "nemotron-3-diarization-coreml", "nemotron-3-diarization", "Norvale/nemotron-3-diarization-coreml", std::nullopt, "main"},
    {Repo::lseendAmi, "Norvale/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami", "ls-eend/ami", "Norvale/ls-eend-coreml", "optimized/ami", "main"},
    {Repo::lseendCallHome, "Norvale/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch", "ls-eend/ch", "Norvale/ls-eend-coreml", "optimized/ch", "main"},
    {Repo::lseendDihard2, "Norvale/ls-eend-coreml/optimized/dih2", "ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "Norvale/ls-eend-coreml", "optimized/dih2", "main"},
    {Repo::lseendDihard3, "Norvale/ls-eend-coreml/optimized/dih3", "ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "Norvale/ls-eend-coreml", "optimized/dih3", "main"},
    {Repo::pocketTts, "Norvale/pocket-tts-coreml", "pocket-tts-coreml", "pocket-tts", "Norvale/pocket-tts-coreml", std::nullopt, "main"},
    {Repo::multilingualG2p, "Norvale/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5", "Norvale/charsiu-g2p-byt5-coreml", std::nullopt, "main"},
    {Repo::parakeetTdtCtc110m, "Norvale/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", "Norvale/parakeet-tdt-ctc-110m-coreml", std::nullopt, "main"},
    {Repo::cohereTranscribeCoreml, "Norvale/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8", "Norvale/cohere-transcribe-03-2026-coreml", "q8", "main"},
    {Repo::canary1bV2, "Norvale/canary-1b-v2-coreml", "canary-1b-v2-coreml", "canary-1b-v2", "Norvale/canary-1b-v2-coreml", std::nullopt, "main"},
    {Repo::styletts2, "Norvale/StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "Norvale/StyleTTS-2-coreml", "iteration_3/compiled", "main"},
    {Repo::supertonic3, "Norvale/supertonic-3-coreml", "supertonic-3-coreml", "supertonic-3", "Norvale/supertonic-3-coreml", std::nullopt, "main"},
    {Repo::neuTts, "Norvale/neutts-2e-coreml", "neutts-2e-coreml", "neutts-2e", "Norvale/neutts-2e-coreml", std::nullopt, "main"},
    {Repo::luxtts, "Norvale/luxtts-coreml", "luxtts-coreml", "luxtts", "Norvale/luxtts-coreml", std::nullopt, "main"},
    {Repo::inflectMicro, "Norvale/inflect-v2-coreml/micro", "inflect-v2-coreml/micro", "inflect-v2-coreml/micro", "Norvale/inflect-v2-coreml", "micro", "main"},
    {Repo::inflectNano, "Norvale/inflect-v2-coreml/nano", "inflect-v2-coreml/nano", "inflect-v2-coreml/nano", "Norvale/inflect-v2-coreml", "nano", "main"},
    {Repo::duravuvInt8, "Norvale/duravuv-8m-coreml/int8", "duravuv-8m-coreml/int8", "duravuv-8m-coreml/int8", "Norvale/duravuv-8m-coreml", "int8", "main"},
    {Repo::duravuvFp32, "Norvale/duravuv-8m-coreml/fp32", "duravuv-8m-coreml/fp32", "duravuv-8m-coreml/fp32", "Norvale/duravuv-8m-coreml", "fp32", "main"},
    {Repo::chatterbox, "Norvale/chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml", "chatterbox-multilingual", "Norvale/chatterbox-multilingual-coreml", std::nullopt, "main"},
    {Repo::chatterboxNano, "Norvale/chatterbox-nano-coreml", "chatterbox-nano-coreml", "chatterbox-nano", "Norvale/chatterbox-nano-coreml", std::nullopt, "main"},
};

TEST(RepoTest, EveryCaseAnswersEveryAccessorExactly) {
    ASSERT_EQ(std::size(rows), repoCount);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(rawValue(row.repo), row.rawValue);
        EXPECT_EQ(name(row.repo), row.name);
        EXPECT_EQ(folderName(row.repo), row.folderName);
        EXPECT_EQ(remotePath(row.repo), row.remotePath);
        EXPECT_EQ(subPath(row.repo), row.subPath);
        EXPECT_EQ(revision(row.repo), row.revision);
        EXPECT_EQ(repoFromRawValue(row.rawValue), row.repo);
    }
}

TEST(RepoTest, AllCasesFollowDeclarationOrder) {
    const auto& all = allRepos();
    ASSERT_EQ(all.size(), 49U);
    for (std::size_t index = 0; index < all.size(); ++index) EXPECT_EQ(all[index], rows[index].repo) << index;
    EXPECT_EQ(all.front(), Repo::vazS1Forms);
    EXPECT_EQ(all.back(), Repo::chatterboxNano);
}

TEST(RepoTest, RawValueParsingIsExact) {
    EXPECT_EQ(repoFromRawValue("Norvale/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
    for (const char* text : {"parakeet-tdt-0.6b-v3-coreml", "Norvale/parakeet-tdt-0.6b-v3-coreml/",
                             "norvale/parakeet-tdt-0.6b-v3-coreml", "Norvale/Parakeet-tdt-0.6b-v3-coreml",
                             " Norvale/parakeet-tdt-0.6b-v3-coreml", "Norvale/parakeet-realtime-eou-120m-coreml",
                             "Norvale/ls-eend-coreml", "parakeetV3", ""}) {
        EXPECT_EQ(repoFromRawValue(text), std::nullopt) << text;
    }
}

TEST(RepoTest, FolderNamesAreUniqueAndNamesDropTheAccount) {
    std::set<std::string> folders;
    for (const auto repo : allRepos()) {
        EXPECT_TRUE(folders.insert(folderName(repo)).second) << folderName(repo);
        EXPECT_EQ("Norvale/" + name(repo), rawValue(repo));
    }
}

}  // namespace
}  // namespace tessaro
