#pragma once

#include "engine/TTS/Shared/TTSError.hpp"

namespace tessaro {

// PocketTTS reports the synthesis error every synthesiser shares.
using PocketTTSError = TTSError;

}  // namespace tessaro
