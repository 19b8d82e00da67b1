/*
 * Keeps a process-wide map of environment overrides, guarded by one mutex and read before getenv;
 * a stored nullopt makes a variable read as unset. ScopedEnvironment saves any existing override
 * when it is constructed and restores or removes it in its destructor, so nested scopes must end
 * in reverse order.
 */
#include "platform/foundation/Environment.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::foundation {
namespace {

struct Overrides {
    std::mutex mutex;
    // std::less<> allows find with a string_view without building a string.
    std::map<std::string, std::optional<std::string>, std::less<>> values;
};

Overrides& overrides() {
    static Overrides instance;
    return instance;
}

// Returns whether an override exists, and its value through `value`.
bool lookupOverride(std::string_view name, std::optional<std::string>& value) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    auto it = o.values.find(name);
    if (it == o.values.end()) return false;
    value = it->second;
    return true;
}

}  // namespace

std::optional<std::string> Environment::get(std::string_view name) {
    std::optional<std::string> value;
    // Any override, even nullopt, wins over the real environment.
    if (lookupOverride(name, value)) return value;
    // getenv needs a null-terminated name, hence the copy.
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) return std::nullopt;
    return std::string(raw);
}

void Environment::setOverride(std::string_view name, std::optional<std::string> value) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.values.insert_or_assign(std::string(name), std::move(value));
}

void Environment::removeOverride(std::string_view name) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    if (auto it = o.values.find(name); it != o.values.end()) o.values.erase(it);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // The previous override is read before it is replaced so that the destructor can put it back.
    hadOverride_ = lookupOverride(name_, previous_);
    Environment::setOverride(name_, std::move(value));
}

ScopedEnvironment::~ScopedEnvironment() {
    if (hadOverride_) {
        Environment::setOverride(name_, previous_);
    } else {
        Environment::removeOverride(name_);
    }
}

}  // namespace platform::foundation
