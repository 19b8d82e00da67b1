#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

// HTTP header fields with case-insensitive names, kept in arrival order.
// Setting a name that is not a token, or a value holding CR, LF, NUL, DEL or
// any other control character but the horizontal tab, throws
// std::invalid_argument: such a header is never sent.
class HttpHeaders {
public:
    // Replaces every field of that name.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    // The first field of that name.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

    // For headers received from a server: not validated, appended as they came.
    void append(std::string name, std::string value);

    static bool equalNames(std::string_view a, std::string_view b);

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace platform::net
