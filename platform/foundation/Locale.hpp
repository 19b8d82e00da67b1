#pragma once

#include <string>

namespace platform::foundation {

// The user's current locale for number formatting, read at every call from LC_ALL, then
// LC_NUMERIC, then LANG (through Environment, so tests can pin it).
class Locale {
public:
    // "en_US" for "en_US.UTF-8"; "en_US_POSIX" for C, POSIX or nothing set.
    static std::string currentIdentifier();
};

}  // namespace platform::foundation
