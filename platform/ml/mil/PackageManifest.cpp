/*
 * Reads a package manifest's root model path. It parses the JSON without exceptions, follows
 * rootModelIdentifier to the matching entry of itemInfoEntries, and takes that entry's non-empty
 * string "path". Any missing or mistyped step throws ProgramError. The path is returned only when
 * it is relative and cannot climb out of the Data folder.
 */
#include "platform/ml/mil/PackageManifest.hpp"

#include "platform/ml/mil/Tensor.hpp"

#include <nlohmann/json.hpp>

namespace platform::ml::mil {

std::filesystem::path readPackageManifest(std::string_view text) {
    // With a null callback and exceptions off, nlohmann returns a discarded value on bad input
    // instead of throwing.
    const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded()) throw ProgramError("Manifest.json is not valid JSON");
    if (!manifest.is_object()) throw ProgramError("Manifest.json is not a JSON object");
    auto root = manifest.find("rootModelIdentifier");
    if (root == manifest.end() || !root->is_string()) throw ProgramError("Manifest.json names no root model");
    auto entries = manifest.find("itemInfoEntries");
    if (entries == manifest.end() || !entries->is_object()) throw ProgramError("Manifest.json lists no items");
    auto item = entries->find(root->get<std::string>());
    if (item == entries->end() || !item->is_object()) throw ProgramError("Manifest.json does not list its root model");
    auto path = item->find("path");
    if (path == item->end() || !path->is_string() || path->get<std::string>().empty()) {
        throw ProgramError("Manifest.json gives its root model no path");
    }
    const std::string named = path->get<std::string>();
    const std::filesystem::path relative(named);
    // The path must be relative with no embedded NUL, and no component may be "..", "." or empty.
    // So "a/../b" and "a/./b" are refused, and so is "a/", whose trailing separator yields an
    // empty last component.
    bool inside = !relative.is_absolute() && named.find('\0') == std::string::npos;
    for (const auto& part : relative) inside = inside && part != ".." && part != "." && !part.empty();
    if (!inside) throw ProgramError("Manifest.json's root model path \"" + named + "\" lies outside the package");
    return relative;
}

}  // namespace platform::ml::mil
