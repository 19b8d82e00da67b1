/*
 * Stores header fields as name/value pairs in a vector and matches names without regard to ASCII
 * case. set validates the name and value, removes every existing field of that name, then appends
 * the new one. append skips both steps, so received headers may repeat. value scans from the
 * front.
 */
#include "platform/net/HttpHeaders.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform::net {
namespace {

// Lowers ASCII only; bytes outside A-Z, including UTF-8 bytes, must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isTokenCharacter(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // These are the token characters other than letters and digits. Anything else fails a name,
    // including space, colon and any byte at or above 0x80.
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void validate(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return isTokenCharacter(static_cast<unsigned char>(c));
        })) {
        throw std::invalid_argument("invalid HTTP header name");
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // The horizontal tab is white space inside a field value, legal like the space.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            throw std::invalid_argument("HTTP header " + std::string(name) + " holds a control character");
        }
    }
}

}  // namespace

bool HttpHeaders::equalNames(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
    validate(name, value);
    // Removing first leaves a set name as a single field, which now sits at the end of the list.
    remove(name);
    fields_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const auto& field) { return equalNames(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& [fieldName, fieldValue] : fields_) {
        // When append has stored the same name twice, the earliest field wins.
        if (equalNames(fieldName, name)) return fieldValue;
    }
    return std::nullopt;
}

void HttpHeaders::append(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

}  // namespace platform::net
