/*
 * Keeps settings as one JSON object in memory behind a mutex, loaded once from the file given at
 * construction. Each setter checks that the value serializes and stores it, then rewrites the
 * whole object through FileSystem::writeFileAtomically with the lock still held. A failed write is
 * logged once and the values stay in memory for the next change to retry. A file that cannot be
 * read, nests too deep or is not an object stays untouched until the first change moves it aside
 * with UnreadableFile.
 */
#include "platform/foundation/UserDefaults.hpp"

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/UnreadableFile.hpp"
#include "platform/log/SystemLog.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view dataTag = "$data";
// Far deeper than any setting nests. Every write indents the whole object, which grows with the
// square of the depth: a 20 KB file nested thousands deep became hundreds of megabytes.
constexpr int maximumDepth = 64;

void warn(const std::string& message) {
    log::SystemLog::emit("org.quenly.app", "UserDefaults", log::LogType::error, message);
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerCase[i]) return false;
    }
    return true;
}

// Counts bracket depth outside string literals, skipping escaped characters, before any parse; the
// 65th open bracket in "[[[..." is enough to reject the text.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maximumDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

}  // namespace

struct UserDefaults::State {
    mutable std::mutex mutex;
    json values = json::object();
    // The file on disk could not be read as an object; it is moved aside before the first write.
    bool setAsidePending = false;
    // One warning per run of failed writes, not one per change.
    bool writeFailureReported = false;

    const json* find(std::string_view key) const {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &*it;
    }

    void store(std::string_view key, json value, const std::optional<fs::path>& file) {
        // Dumping a one-member object throws type_error for a key or string that is not valid
        // UTF-8; this runs before the lock, so such a value never reaches the map or the file.
        try {
            (void)json{{std::string(key), value}}.dump();
        } catch (const json::type_error&) {
            throw std::invalid_argument("A stored key or string must be valid UTF-8.");
        }
        std::lock_guard lock(mutex);
        values[std::string(key)] = std::move(value);
        persist(file);
    }

    // Every change writes the whole object, so a change after a failed write also retries it.
    void persist(const std::optional<fs::path>& file) {
        // With no file the settings live only in memory.
        if (!file) return;
        try {
            FileSystem::createPrivateDirectories(file->parent_path());
            if (setAsidePending) {
                // The unreadable file is renamed before the first write so its contents survive;
                // if that fails, the write is skipped and the next change tries again.
                if (!UnreadableFile::setAside(*file)) {
                    throw std::system_error(std::make_error_code(std::errc::io_error),
                                            "cannot set aside the unreadable " + file->string());
                }
                setAsidePending = false;
            }
            FileSystem::writeFileAtomically(*file, values.dump(2) + "\n");
            // A success re-arms the warning, so a later run of failures is reported again.
            writeFailureReported = false;
        } catch (const std::exception& error) {
            if (writeFailureReported) return;
            writeFailureReported = true;
            warn(std::string("The settings are kept in memory only for now: ") + error.what());
        }
    }
};

UserDefaults::UserDefaults(std::optional<fs::path> file) : file_(std::move(file)), state_(std::make_unique<State>()) {
    if (!file_) return;
    std::string text;
    try {
        text = FileSystem::readFile(*file_);
    } catch (const std::system_error& error) {
        std::error_code ignored;
        // A missing file is a fresh start with empty settings; a file that exists but cannot be
        // read is set aside at the first change.
        if (!fs::exists(fs::symlink_status(*file_, ignored))) return;
        warn(std::string("Cannot read the settings: ") + error.what());
        state_->setAsidePending = true;
        return;
    }
    // Parsing with exceptions off gives a discarded value for bad syntax, which the test below
    // rejects together with documents that are not objects, such as "[1]".
    auto parsed = nestsTooDeep(text) ? json(json::value_t::discarded) : json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        warn("The settings file " + file_->string() + " is not a JSON object; it is set aside at the first change.");
        state_->setAsidePending = true;
        return;
    }
    state_->values = std::move(parsed);
}

UserDefaults::~UserDefaults() = default;

std::optional<fs::path> UserDefaults::standardFile() {
    auto config = Paths::configHome();
    if (!config) return std::nullopt;
    return *config / "Quenly" / "settings.json";
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    // Built once, on the first call and safely across threads; every caller shares this one
    // instance.
    static const std::shared_ptr<UserDefaults> instance = [] {
        auto file = standardFile();
        if (!file) warn("No config folder was found; the settings are kept in memory only.");
        return std::make_shared<UserDefaults>(std::move(file));
    }();
    return instance;
}

bool UserDefaults::object(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    return state_->find(key) != nullptr;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const json* value = state_->find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const json* value = state_->find(key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const json* value = state_->find(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    // Any non-zero number is true and 0 false; a string matches "true", "yes" or "1" in any ASCII
    // case, so "YES" is true while "no" gives nullopt, not false.
    if (value->is_number()) return value->get<double>() != 0;
    if (!value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    for (std::string_view word : {"true", "yes", "1"}) {
        if (equalsIgnoringAsciiCase(text, word)) return true;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::data(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const json* value = state_->find(key);
    // Data is stored as an object whose only member "$data" holds Base64, so an object with more
    // members is not data.
    if (value == nullptr || !value->is_object() || value->size() != 1) return std::nullopt;
    const auto tagged = value->find(dataTag);
    if (tagged == value->end() || !tagged->is_string()) return std::nullopt;
    return Base64::decode(tagged->get_ref<const std::string&>());
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    state_->store(key, std::string(value), file_);
}

void UserDefaults::setDouble(std::string_view key, double value) {
    // JSON cannot hold infinity or NaN, so such values are refused before storing.
    if (!std::isfinite(value)) throw std::invalid_argument("A stored number must be finite.");
    state_->store(key, value, file_);
}

void UserDefaults::setBool(std::string_view key, bool value) { state_->store(key, value, file_); }

void UserDefaults::setData(std::string_view key, std::string_view bytes) {
    state_->store(key, json{{std::string(dataTag), Base64::encode(bytes)}}, file_);
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(state_->mutex);
    // The file is rewritten even when the key was absent, which also retries an earlier failed
    // write.
    if (const auto it = state_->values.find(key); it != state_->values.end()) state_->values.erase(it);
    state_->persist(file_);
}

}  // namespace platform::foundation
