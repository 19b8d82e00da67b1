#include "app/MenuBarPresentation.hpp"

namespace quenly {

std::string_view MenuBarPresentation::headerState(const DictationPhase& phase) {
    using Kind = DictationPhase::Kind;
    switch (phase.kind()) {
        case Kind::preparing:
            return "Preparing Parakeet";
        case Kind::ready:
            return "Ready";
        case Kind::recording:
            return "Listening";
        case Kind::transcribing:
            return "Transcribing";
        case Kind::inserted:
            return "Inserted";
        case Kind::copied:
            return "Copied";
        case Kind::noteSaved:
            return "Saved to Notes";
        case Kind::cancelled:
            return "Cancelled";
        case Kind::error:
            return "Needs attention";
    }
    return {};
}

}  // namespace quenly
