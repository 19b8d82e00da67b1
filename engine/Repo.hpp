#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// Every model repository the engine can download, in catalogue order. The
// texts below are the on-hub and on-disk contract: never edit them casually.
enum class Repo {
    vazS1Forms,
    vad,
    localVqe,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    phonon2,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    dudevaRer,
    dudevaRerZh,
    dudevaRerJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    duravuvInt8,
    duravuvFp32,
    chatterbox,
    chatterboxNano
};

inline constexpr std::size_t repoCount = 49;

// All cases in declaration order.
const std::array<Repo, repoCount>& allRepos();
// Exact, case-sensitive match against the hub paths.
std::optional<Repo> repoFromRawValue(std::string_view text);

// Hub path: "Norvale/" + repository [+ "/" + variant folder].
std::string rawValue(Repo repo);
// The hub path without the account prefix.
std::string name(Repo repo);
// Folder below the models directory; may hold one "/".
std::string folderName(Repo repo);
// Hub repository that is listed and downloaded (never a variant folder).
std::string remotePath(Repo repo);
// Folder inside the hub repository that holds this case's files.
std::optional<std::string> subPath(Repo repo);
// Branch name or pinned commit.
std::string revision(Repo repo);

}  // namespace tessaro
