#pragma once

#include <unicode/brkiter.h>

namespace platform::text {

// The grapheme-cluster break iterator of the calling thread: ICU's are costly
// to make and not safe to share, so each thread keeps its own.
icu::BreakIterator& characterBreaks();

}  // namespace platform::text
