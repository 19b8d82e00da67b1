#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// The application's typed key-value store: one JSON object in a file, read once
// at creation and written through (atomically) on every change. Values keep their
// type: string, number, Boolean and data (raw bytes, stored as {"$data":"<base64>"}).
// Values of any other shape are kept and written back unchanged. A getter reads a
// value of the wrong type as absent. Safe to use from several threads.
class UserDefaults {
public:
    // Without a file the values live in memory only.
    explicit UserDefaults(std::optional<std::filesystem::path> file = std::nullopt);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME/Quenly/settings.json; nullopt when there is no config folder.
    static std::optional<std::filesystem::path> standardFile();
    // The store over standardFile(), made once; in memory (with a warning) without a config folder.
    static std::shared_ptr<UserDefaults> standard();

    const std::optional<std::filesystem::path>& file() const { return file_; }

    // Whether any value is stored under the key.
    bool object(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    // Finite numbers only.
    std::optional<double> doubleValue(std::string_view key) const;
    // Booleans; numbers (non-zero reads true); "true", "yes" and "1" in any case read true.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::string> data(std::string_view key) const;

    // Setters throw std::invalid_argument, changing nothing, for a non-finite number or
    // for a key or string that is not valid UTF-8.
    void setString(std::string_view key, std::string_view value);
    void setDouble(std::string_view key, double value);
    void setBool(std::string_view key, bool value);
    void setData(std::string_view key, std::string_view bytes);
    void remove(std::string_view key);

private:
    struct State;

    std::optional<std::filesystem::path> file_;
    std::unique_ptr<State> state_;
};

}  // namespace platform::foundation
