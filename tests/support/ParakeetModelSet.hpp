#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "engine/ModelNames.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/ParakeetScriptedModels.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Vocabulary pieces 0 ... count-1: "▁w<id>" unless `words` names the piece;
// from 8,192 pieces on the sentence-final marks ".", "?" and "!" sit at 7883,
// 7956 and 8020.
std::vector<std::string> parakeetVocabularyPieces(std::int64_t count,
                                                  const std::map<std::int64_t, std::string>& words = {});
// The pieces as a JSON array (id = index) or as an object from decimal ids.
std::string vocabularyJson(const std::vector<std::string>& pieces, bool asObject = false);
void writeVocabulary(const std::filesystem::path& file, const std::vector<std::string>& pieces, bool asObject = false);

// The files of one Parakeet model folder: scripted bundles by file name and
// the vocabulary. Written into a folder, or served as a hub repository.
struct ParakeetModelSet {
    tessaro::AsrModelVersion version = tessaro::AsrModelVersion::v3;
    std::map<std::string, platform::ml::ScriptedFunction> bundles;
    std::string vocabularyFile;
    std::string vocabularyBytes;

    void writeTo(const std::filesystem::path& folder) const;
    HubRepository hubRepository() const;
};

// The version's files for `precision`: the scripted front end (fused for
// tdtCtc110m), the prediction network, `joint` and a vocabulary of the
// version's size (an object for tdtJa) holding `words`.
ParakeetModelSet scriptedParakeetSet(tessaro::AsrModelVersion version, const platform::ml::ScriptedFunction& joint,
                                     const std::map<std::int64_t, std::string>& words = {},
                                     tessaro::ParakeetEncoderPrecision precision = tessaro::ParakeetEncoderPrecision::int8,
                                     const ParakeetFrontEndOptions& frontEnd = {});

// The vocabulary size of a version (every id below its blank).
std::int64_t vocabularySize(tessaro::AsrModelVersion version);

}  // namespace testsupport
