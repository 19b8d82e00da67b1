#pragma once

namespace tessaro {

// How `SpeakerManager::initializeKnownSpeakers` treats a given speaker whose
// identifier is already held.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace tessaro
