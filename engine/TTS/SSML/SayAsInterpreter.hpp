#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::SayAsInterpreter {

// English words for a short text read as an SSML interpret-as value ("cardinal",
// "ordinal", "year", "digits", "date", "time", "telephone", "fraction",
// "characters" or "spell-out"). Never fails: text a reading cannot use comes back
// as it was. Invalid UTF-8 reads as U+FFFD. Safe from any thread.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      std::optional<std::string_view> format = std::nullopt);

}  // namespace tessaro::SayAsInterpreter
