/*
 * Turns entry text into inline runs with the platform parser, then drops any link whose scheme is
 * not one of three allowed ones.
 */
#include "app/NotesMarkdown.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace quenly {

using platform::text::InlineRun;

std::vector<InlineRun> NotesMarkdown::attributed(std::string_view text) {
    std::vector<InlineRun> runs;
    try {
        runs = platform::text::InlineMarkdown::runs(text);
    } catch (const std::invalid_argument&) {
        // Text the parser rejects with invalid_argument becomes one plain run of the whole text.
        return {InlineRun{.text = std::string(text)}};
    }
    for (auto& run : runs) {
        if (run.link && !isOpenableLink(*run.link)) run.link.reset();
    }
    return runs;
}

bool NotesMarkdown::isOpenableLink(std::string_view destination) {
    const auto colon = destination.find(':');
    // A destination without a colon has no scheme and is not openable. Lowercasing the scheme lets
    // "HTTPS:" match.
    if (colon == std::string_view::npos) return false;
    std::string scheme(destination.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace quenly
