/*
 * Maps each Repo enumerator to a constant table row by its numeric value and derives the
 * repository's hub path, folder, remote repository, subfolder and revision from that row. A row
 * with empty optional fields falls back to values derived from its hub path. Each row begins with
 * the account prefix, which name strips by length. Lookup from text is a linear scan over the same
 * table.
 */
#include "engine/Repo.hpp"

#include <algorithm>

namespace tessaro {
namespace {

constexpr std::string_view account = "Norvale/";
constexpr std::string_view pinnedDiarizerCommit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

// rawValue is the unique hub path. For a variant, remotePath names the repository that is
// downloaded and subPath names the folder inside it.
struct Entry {
    std::string_view rawValue;
    std::optional<std::string_view> folderName;  // absent: derived from the name
    std::optional<std::string_view> remotePath;  // absent: the hub path itself
    std::optional<std::string_view> subPath;
};

// Indexed by the enumeration's value.
constexpr std::array<Entry, repoCount> entries{{
    {"Norvale/vaz-s1-forms-coreml", {}, {}, {}},
    {"Norvale/silero-vad-coreml", {}, {}, {}},
    {"Norvale/localvqe-coreml", {}, {}, {}},
    {"Norvale/parakeet-tdt-0.6b-v3-coreml", {}, {}, {}},
    {"Norvale/parakeet-redux-coreml", {}, {}, {}},
    {"Norvale/parakeet-ultra-coreml", {}, {}, {}},
    {"Norvale/phonon-2-coreml", {}, {}, {}},
    {"Norvale/parakeet-tdt-0.6b-v2-coreml", {}, {}, {}},
    {"Norvale/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", {}, {}},
    {"Norvale/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", {}, {}},
    {"Norvale/sensevoice-small-coreml", {}, {}, {}},
    {"Norvale/campplus-coreml", {}, {}, {}},
    {"Norvale/fsmn-vad-coreml", {}, {}, {}},
    {"Norvale/paraformer-large-zh-coreml", {}, {}, {}},
    {"Norvale/parakeet-0.6b-ja-coreml", "parakeet-ja", {}, {}},
    {"Norvale/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms", "Norvale/parakeet-realtime-eou-120m-coreml", "160ms"},
    {"Norvale/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms", "Norvale/parakeet-realtime-eou-120m-coreml", "320ms"},
    {"Norvale/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms", "Norvale/parakeet-realtime-eou-120m-coreml", "1280ms"},
    {"Norvale/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms", "Norvale/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms"},
    {"Norvale/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms", "Norvale/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms"},
    {"Norvale/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms", "Norvale/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms"},
    {"Norvale/parakeet-unified-en-0.6b-coreml", {}, {}, {}},
    {"Norvale/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual", {}, {}},
    {"Norvale/speaker-diarization-coreml", {}, {}, {}},
    {"Norvale/kokoro-82m-coreml", "kokoro", {}, {}},
    {"Norvale/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "Norvale/kokoro-82m-coreml", "ANE"},
    {"Norvale/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "Norvale/kokoro-82m-coreml", "ANE-zh"},
    {"Norvale/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "Norvale/kokoro-82m-coreml", "ANE-ja"},
    {"Norvale/diar-streaming-sortformer-coreml", "sortformer", {}, {}},
    {"Norvale/nemotron-3-diarization-coreml", {}, {}, {}},
    {"Norvale/ls-eend-coreml/optimized/ami", "ls-eend/ami", "Norvale/ls-eend-coreml", "optimized/ami"},
    {"Norvale/ls-eend-coreml/optimized/ch", "ls-eend/ch", "Norvale/ls-eend-coreml", "optimized/ch"},
    {"Norvale/ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "Norvale/ls-eend-coreml", "optimized/dih2"},
    {"Norvale/ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "Norvale/ls-eend-coreml", "optimized/dih3"},
    {"Norvale/pocket-tts-coreml", {}, {}, {}},
    {"Norvale/charsiu-g2p-byt5-coreml", {}, {}, {}},
    {"Norvale/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", {}, {}},
    {"Norvale/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8", "Norvale/cohere-transcribe-03-2026-coreml", "q8"},
    {"Norvale/canary-1b-v2-coreml", {}, {}, {}},
    {"Norvale/StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "Norvale/StyleTTS-2-coreml", "iteration_3/compiled"},
    {"Norvale/supertonic-3-coreml", "supertonic-3", {}, {}},
    {"Norvale/neutts-2e-coreml", {}, {}, {}},
    {"Norvale/luxtts-coreml", {}, {}, {}},
    {"Norvale/inflect-v2-coreml/micro", "inflect-v2-coreml/micro", "Norvale/inflect-v2-coreml", "micro"},
    {"Norvale/inflect-v2-coreml/nano", "inflect-v2-coreml/nano", "Norvale/inflect-v2-coreml", "nano"},
    {"Norvale/duravuv-8m-coreml/int8", "duravuv-8m-coreml/int8", "Norvale/duravuv-8m-coreml", "int8"},
    {"Norvale/duravuv-8m-coreml/fp32", "duravuv-8m-coreml/fp32", "Norvale/duravuv-8m-coreml", "fp32"},
    {"Norvale/chatterbox-multilingual-coreml", {}, {}, {}},
    {"Norvale/chatterbox-nano-coreml", {}, {}, {}},
}};

// at throws std::out_of_range for a value cast outside the table. Rows must follow the
// enumeration's order, because the row index is the enumerator value.
const Entry& entry(Repo repo) { return entries.at(static_cast<std::size_t>(repo)); }

std::string removingAll(std::string text, std::string_view part) {
    // The search restarts at the erase point, so pieces that join after an erase are also checked.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
    return text;
}

std::array<Repo, repoCount> makeAllRepos() {
    std::array<Repo, repoCount> repos{};
    // Each index is cast back to the enumeration, so the array lists every case in declaration
    // order.
    for (std::size_t index = 0; index < repoCount; ++index) repos[index] = static_cast<Repo>(index);
    return repos;
}

}  // namespace

const std::array<Repo, repoCount>& allRepos() {
    // Built once on first use; the language makes this static's initialisation thread-safe.
    static const std::array<Repo, repoCount> repos = makeAllRepos();
    return repos;
}

std::optional<Repo> repoFromRawValue(std::string_view text) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [text](const Entry& candidate) { return candidate.rawValue == text; });
    if (found == entries.end()) return std::nullopt;
    // The first matching row's position is the enumerator value.
    return static_cast<Repo>(found - entries.begin());
}

std::string rawValue(Repo repo) { return std::string(entry(repo).rawValue); }

std::string name(Repo repo) { return std::string(entry(repo).rawValue.substr(account.size())); }

std::string folderName(Repo repo) {
    if (const auto explicitName = entry(repo).folderName) return std::string(*explicitName);
    // Case-sensitive on purpose: an upper-case "-CoreML" stays.
    return removingAll(name(repo), "-coreml");
}

std::string remotePath(Repo repo) {
    if (const auto explicitPath = entry(repo).remotePath) return std::string(*explicitPath);
    // For a row without an override this equals rawValue, because rawValue already holds the
    // prefix and the name.
    return std::string(account) + name(repo);
}

std::optional<std::string> subPath(Repo repo) {
    if (const auto path = entry(repo).subPath) return std::string(*path);
    return std::nullopt;
}

std::string revision(Repo repo) {
    // Only the diarizer is pinned to a fixed commit; every other case follows "main".
    return repo == Repo::diarizer ? std::string(pinnedDiarizerCommit) : std::string("main");
}

}  // namespace tessaro
