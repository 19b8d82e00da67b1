#pragma once

#include "app/Domain.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenly {

// ---- Commands ----

enum class GlobeChordAction { copyLastTranscript, insertLastTranscript, startDailyNote, toggleDictation };

template <>
struct RawValues<GlobeChordAction> {
    static constexpr std::array<std::pair<GlobeChordAction, std::string_view>, 4> table{{
        {GlobeChordAction::copyLastTranscript, "copyLastTranscript"},
        {GlobeChordAction::insertLastTranscript, "insertLastTranscript"},
        {GlobeChordAction::startDailyNote, "startDailyNote"},
        {GlobeChordAction::toggleDictation, "toggleDictation"},
    }};
    static constexpr std::array<GlobeChordAction, 4> cases{
        GlobeChordAction::copyLastTranscript, GlobeChordAction::insertLastTranscript,
        GlobeChordAction::startDailyNote, GlobeChordAction::toggleDictation};
};

// The actions that have a factory macro, in factory order.
inline constexpr std::array<GlobeChordAction, 3> factoryActions{
    GlobeChordAction::copyLastTranscript, GlobeChordAction::insertLastTranscript, GlobeChordAction::startDailyNote};

std::string_view title(GlobeChordAction action);
// The title in lower case, as it reads inside sentences.
std::string titleInSentence(GlobeChordAction action);
// "factory." followed by the raw value; defined for every action.
std::string factoryBindingID(GlobeChordAction action);
bool isFactoryAction(GlobeChordAction action);

// ---- Modifiers ----

// A set of modifier keys. Globe is the key the trigger monitor serves with Right Ctrl.
struct MacroModifiers {
    std::uint8_t rawValue = 0;

    static const MacroModifiers function;  // the Globe key
    static const MacroModifiers control;
    static const MacroModifiers option;
    static const MacroModifiers shift;
    static const MacroModifiers command;

    constexpr bool contains(MacroModifiers other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr MacroModifiers operator|(MacroModifiers other) const {
        return MacroModifiers{static_cast<std::uint8_t>(rawValue | other.rawValue)};
    }
    constexpr MacroModifiers without(MacroModifiers other) const {
        return MacroModifiers{static_cast<std::uint8_t>(rawValue & ~other.rawValue)};
    }

    // Display names of the members present, in the order Globe, control, option, shift, command.
    std::vector<std::string> names() const;
    // One label for the members other than Globe, joined with "+"; empty when there are none.
    std::string glyphs() const;

    bool operator==(const MacroModifiers&) const = default;
};

inline constexpr MacroModifiers MacroModifiers::function{1};
inline constexpr MacroModifiers MacroModifiers::control{2};
inline constexpr MacroModifiers MacroModifiers::option{4};
inline constexpr MacroModifiers MacroModifiers::shift{8};
inline constexpr MacroModifiers MacroModifiers::command{16};

// ---- Keys ----

// The keys a macro may use, by the key codes the application stores (those of the original
// keyboard layout table; the input layer maps physical keys onto them). Escape is not among them.
struct MacroPhysicalKey {
    enum class Kind { character, editing, keypad, navigation, functionKey };
    struct Entry {
        std::uint16_t keyCode;
        std::string_view name;
        Kind kind;
    };

    static std::optional<Entry> lookup(std::uint16_t keyCode);
    // Every key, letters first, then the other groups.
    static const std::vector<Entry>& all();
};

inline constexpr std::uint16_t escapeKeyCode = 53;

// The legacy single-letter key of older stored macros.
enum class MacroShortcutKey : char {
    a = 'a', b = 'b', c = 'c', d = 'd', e = 'e', f = 'f', g = 'g', h = 'h', i = 'i', j = 'j', k = 'k', l = 'l',
    m = 'm', n = 'n', o = 'o', p = 'p', q = 'q', r = 'r', s = 's', t = 't', u = 'u', v = 'v', w = 'w', x = 'x',
    y = 'y', z = 'z',
};

struct MacroShortcut {
    std::uint16_t keyCode = 0;
    MacroModifiers modifiers;

    // The key's table name, or "Key " and the decimal code.
    std::string keyName() const;
    // "Globe" (named for this keyboard), the other modifiers as one label, then the key name.
    std::vector<std::string> keycaps() const;
    // The modifier names and the key name joined with " + ".
    std::string displayName() const;
    // Only for exactly {Globe} plus a letter.
    std::optional<MacroShortcutKey> legacyKey() const;

    bool operator==(const MacroShortcut&) const = default;
};

// ---- Bindings ----

struct MacroBinding {
    std::string id;
    GlobeChordAction action = GlobeChordAction::copyLastTranscript;
    MacroShortcut shortcut;

    bool isFactoryBinding() const;

    bool operator==(const MacroBinding&) const = default;
};

// Why an edit or a stored list is refused; what() is the sentence shown to the user.
class MacroBindingIssue : public std::exception {
public:
    enum class Kind { shortcutInUse, escapeIsReserved, unsupportedKey, maximumReached, protectedFactoryBinding, bindingNotFound };

    static MacroBindingIssue shortcutInUse(MacroShortcut shortcut, GlobeChordAction holder);
    static MacroBindingIssue escapeIsReserved() { return MacroBindingIssue(Kind::escapeIsReserved); }
    static MacroBindingIssue unsupportedKey() { return MacroBindingIssue(Kind::unsupportedKey); }
    static MacroBindingIssue maximumReached() { return MacroBindingIssue(Kind::maximumReached); }
    static MacroBindingIssue protectedFactoryBinding() { return MacroBindingIssue(Kind::protectedFactoryBinding); }
    static MacroBindingIssue bindingNotFound() { return MacroBindingIssue(Kind::bindingNotFound); }

    Kind kind() const { return kind_; }
    // Only for shortcutInUse: the shortcut and the action that already has it.
    std::optional<MacroShortcut> shortcut() const { return shortcut_; }
    std::optional<GlobeChordAction> holder() const { return holder_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const MacroBindingIssue& other) const {
        return kind_ == other.kind_ && shortcut_ == other.shortcut_ && holder_ == other.holder_;
    }

private:
    explicit MacroBindingIssue(Kind kind, std::optional<MacroShortcut> shortcut = std::nullopt,
                               std::optional<GlobeChordAction> holder = std::nullopt);

    Kind kind_;
    std::optional<MacroShortcut> shortcut_;
    std::optional<GlobeChordAction> holder_;
    std::string message_;
};

// The user's keyboard macros, in the user's order. Every edit that throws leaves the list unchanged.
struct MacroBindings {
    static constexpr std::size_t maximumCount = 64;

    std::vector<MacroBinding> items;

    static const MacroBindings& factoryDefaults();

    const MacroBinding* binding(const MacroShortcut& shortcut) const;
    // What would refuse giving the shortcut to binding `id` (to a new binding without one).
    std::optional<MacroBindingIssue> issue(const MacroShortcut& shortcut, const std::optional<std::string>& id) const;

    MacroBinding add(GlobeChordAction action, const MacroShortcut& shortcut, const std::string& id);
    void setShortcut(const MacroShortcut& shortcut, const std::string& id);
    void setAction(GlobeChordAction action, const std::string& id);
    void remove(const std::string& bindingID);

    // The JSON array kept under "macroBindings".
    std::string encoded() const;
    // Throws DecodingError for malformed JSON, an unknown action or modifier, or a record
    // without a shortcut or legacy key, and MacroBindingIssue for a list that fails validation.
    static MacroBindings decoded(std::string_view json);

    bool operator==(const MacroBindings&) const = default;

private:
    void validate() const;
    MacroBinding* find(const std::string& id);
    const MacroBinding* firstWithShortcut(const MacroShortcut& shortcut, const std::string* exceptID) const;
    static void checkKey(const MacroShortcut& shortcut);
};

}  // namespace quenly

template <>
struct std::hash<quenly::MacroShortcut> {
    std::size_t operator()(const quenly::MacroShortcut& shortcut) const noexcept {
        return (static_cast<std::size_t>(shortcut.keyCode) << 8) | shortcut.modifiers.rawValue;
    }
};
