#pragma once

#include "engine/TTS/SSML/SSMLTypes.hpp"

#include <string_view>

namespace tessaro::SSMLProcessor {

// Plain text for a synthesiser from UTF-8 text with inline SSML: a sub element
// becomes its alias, a say-as element the interpreter's words, and a phoneme
// element its own text, its pronunciation returned as an override of the word at
// that place. Word indexes count the words before the element in the returned
// text. All other text, unrecognised markup included, stays as written; invalid
// UTF-8 reads as U+FFFD. Never fails; safe from any thread.
SSMLProcessingResult process(std::string_view text);

}  // namespace tessaro::SSMLProcessor
