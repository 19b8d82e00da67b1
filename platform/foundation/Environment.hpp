#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// The one place that reads the process environment. Tests replace single
// variables with ScopedEnvironment instead of touching the real environment.
class Environment {
public:
    static std::optional<std::string> get(std::string_view name);

    // nullopt makes the variable read as unset.
    static void setOverride(std::string_view name, std::optional<std::string> value);
    static void removeOverride(std::string_view name);
};

// Overrides one variable for its lifetime and restores the previous override.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool hadOverride_ = false;
    std::optional<std::string> previous_;
};

}  // namespace platform::foundation
