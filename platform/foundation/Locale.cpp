/*
 * Takes the first non-empty of LC_ALL, LC_NUMERIC and LANG, cuts off its encoding and modifier,
 * and maps the C locale or nothing set to en_US_POSIX.
 */
#include "platform/foundation/Locale.hpp"

#include "platform/foundation/Environment.hpp"

namespace platform::foundation {

std::string Locale::currentIdentifier() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        if (auto value = Environment::get(variable); value && !value->empty()) {
            name = *value;
            break;
        }
    }
    name = name.substr(0, name.find_first_of(".@"));  // drop the encoding and modifier
    // "C.UTF-8" is cut to "C" above, so it too gives en_US_POSIX.
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    return name;
}

}  // namespace platform::foundation
