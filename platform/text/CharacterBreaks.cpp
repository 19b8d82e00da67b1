/*
 * Gives each thread its own lazily made root-locale grapheme break iterator.
 */
#include "platform/text/CharacterBreaks.hpp"

#include <memory>
#include <stdexcept>

namespace platform::text {

icu::BreakIterator& characterBreaks() {
    // Built on the thread's first call; if the build throws, the next call tries again. Callers on
    // one thread share it, so each must set its text before iterating.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character break iterator unavailable");
        return made;
    }();
    return *iterator;
}

}  // namespace platform::text
