/*
 * Maps each speech-model choice to its display name, engine model version and engine repository,
 * with one switch per mapping.
 */
#include "app/SpeechModel.hpp"

namespace quenly {

std::string_view displayName(SpeechModel model) {
    switch (model) {
        case SpeechModel::v3: return "Parakeet V3";
        case SpeechModel::ultra: return "Parakeet Ultra";
    }
    // A value that no case matches gets an empty name; the two mappings below fall back to their
    // v3 entries.
    return {};
}

AsrModelVersion modelVersion(SpeechModel model) {
    switch (model) {
        case SpeechModel::v3: return AsrModelVersion::v3;
        case SpeechModel::ultra: return AsrModelVersion::ultra;
    }
    return AsrModelVersion::v3;
}

tessaro::Repo repository(SpeechModel model) {
    switch (model) {
        case SpeechModel::v3: return tessaro::Repo::parakeetV3;
        case SpeechModel::ultra: return tessaro::Repo::parakeetUltra;
    }
    return tessaro::Repo::parakeetV3;
}

}  // namespace quenly
