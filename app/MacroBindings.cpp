/*
 * Keeps the user's keyboard macros: bindings from shortcuts to actions, with the key table,
 * modifier names, refusal sentences and JSON storage. Every edit runs the same key check
 * (checkKey) and conflict search (firstWithShortcut) before touching items, and throws a
 * MacroBindingIssue instead of changing the list. decoded reads the stored array record by record,
 * throwing DecodingError on bad records, then validate checks the list as a whole; encoded writes
 * it back with modifiers in orderedModifiers order. Factory bindings, named by factoryBindingID,
 * may take new shortcuts, but remove and setAction refuse them and validate requires each one.
 */
#include "app/MacroBindings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace quenly {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Kind = MacroPhysicalKey::Kind;

// Ties a modifier bit to the label shown to the user and to the string written to JSON;
// decodedModifiers matches storedName exactly, so changing one makes stored lists that use it fail
// to decode.
struct ModifierRow {
    MacroModifiers member;
    std::string_view name;  // the key's name on this keyboard
    std::string_view storedName;
};

// The order of every list, text and JSON array of modifiers.
constexpr std::array<ModifierRow, 5> orderedModifiers{{
    {MacroModifiers::function, "Right Ctrl", "function"},
    {MacroModifiers::control, "Ctrl", "control"},
    {MacroModifiers::option, "Alt", "option"},
    {MacroModifiers::shift, "Shift", "shift"},
    {MacroModifiers::command, "Super", "command"},
}};

// Each allowed key code with its display name and group. lookup indexes these by code into 128
// slots, so every code here must be below 128, and all() returns them in this order; codes absent
// here are refused by checkKey.
const MacroPhysicalKey::Entry physicalKeys[] = {
    {0, "A", Kind::character},  {1, "S", Kind::character},  {2, "D", Kind::character},  {3, "F", Kind::character},
    {4, "H", Kind::character},  {5, "G", Kind::character},  {6, "Z", Kind::character},  {7, "X", Kind::character},
    {8, "C", Kind::character},  {9, "V", Kind::character},  {11, "B", Kind::character}, {12, "Q", Kind::character},
    {13, "W", Kind::character}, {14, "E", Kind::character}, {15, "R", Kind::character}, {16, "Y", Kind::character},
    {17, "T", Kind::character}, {31, "O", Kind::character}, {32, "U", Kind::character}, {34, "I", Kind::character},
    {35, "P", Kind::character}, {37, "L", Kind::character}, {38, "J", Kind::character}, {40, "K", Kind::character},
    {45, "N", Kind::character}, {46, "M", Kind::character},

    {29, "0", Kind::character},  {18, "1", Kind::character},  {19, "2", Kind::character},  {20, "3", Kind::character},
    {21, "4", Kind::character},  {23, "5", Kind::character},  {22, "6", Kind::character},  {26, "7", Kind::character},
    {28, "8", Kind::character},  {25, "9", Kind::character},  {27, "-", Kind::character},  {24, "=", Kind::character},
    {33, "[", Kind::character},  {30, "]", Kind::character},  {42, "\\", Kind::character}, {41, ";", Kind::character},
    {39, "'", Kind::character},  {43, ",", Kind::character},  {47, ".", Kind::character},  {44, "/", Kind::character},
    {50, "`", Kind::character},  {10, "§", Kind::character},  {93, "¥", Kind::character},  {94, "_", Kind::character},

    {49, "Space", Kind::editing}, {36, "Return", Kind::editing}, {48, "Tab", Kind::editing},
    {51, "Delete", Kind::editing}, {117, "Forward Delete", Kind::editing},

    {82, "Keypad 0", Kind::keypad}, {83, "Keypad 1", Kind::keypad}, {84, "Keypad 2", Kind::keypad},
    {85, "Keypad 3", Kind::keypad}, {86, "Keypad 4", Kind::keypad}, {87, "Keypad 5", Kind::keypad},
    {88, "Keypad 6", Kind::keypad}, {89, "Keypad 7", Kind::keypad}, {91, "Keypad 8", Kind::keypad},
    {92, "Keypad 9", Kind::keypad}, {65, "Keypad .", Kind::keypad}, {67, "Keypad *", Kind::keypad},
    {69, "Keypad +", Kind::keypad}, {75, "Keypad /", Kind::keypad}, {78, "Keypad -", Kind::keypad},
    {81, "Keypad =", Kind::keypad}, {95, "Keypad ,", Kind::keypad}, {71, "Clear", Kind::keypad},
    {76, "Enter", Kind::keypad},

    {123, "Left Arrow", Kind::navigation}, {124, "Right Arrow", Kind::navigation},
    {125, "Down Arrow", Kind::navigation}, {126, "Up Arrow", Kind::navigation}, {115, "Home", Kind::navigation},
    {119, "End", Kind::navigation},        {116, "Page Up", Kind::navigation},   {121, "Page Down", Kind::navigation},
    {114, "Help", Kind::navigation},

    {122, "F1", Kind::functionKey}, {120, "F2", Kind::functionKey},  {99, "F3", Kind::functionKey},
    {118, "F4", Kind::functionKey}, {96, "F5", Kind::functionKey},   {97, "F6", Kind::functionKey},
    {98, "F7", Kind::functionKey},  {100, "F8", Kind::functionKey},  {101, "F9", Kind::functionKey},
    {109, "F10", Kind::functionKey}, {103, "F11", Kind::functionKey}, {111, "F12", Kind::functionKey},
    {105, "F13", Kind::functionKey}, {107, "F14", Kind::functionKey}, {113, "F15", Kind::functionKey},
    {106, "F16", Kind::functionKey}, {64, "F17", Kind::functionKey},  {79, "F18", Kind::functionKey},
    {80, "F19", Kind::functionKey},  {90, "F20", Kind::functionKey},
};

// The separator goes only between parts and an empty list gives an empty string; e.g.
// {"Ctrl","Shift"} with "+" gives "Ctrl+Shift".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// shortcut and holder are dereferenced only for shortcutInUse, and shortcutInUse() is the only
// factory that passes them. The trailing return covers a value outside the enum. E.g. {8, Globe}
// held by copyLastTranscript gives "Right Ctrl + C already runs copy last transcription."
std::string issueMessage(MacroBindingIssue::Kind kind, const std::optional<MacroShortcut>& shortcut,
                         const std::optional<GlobeChordAction>& holder) {
    using IssueKind = MacroBindingIssue::Kind;
    switch (kind) {
        case IssueKind::shortcutInUse:
            return shortcut->displayName() + " already runs " + titleInSentence(*holder) + ".";
        case IssueKind::escapeIsReserved:
            return "Escape is kept for cancelling a recording, so a macro cannot use it.";
        case IssueKind::unsupportedKey:
            return "That key cannot be used in a macro. Try a letter, number, or function key.";
        case IssueKind::maximumReached:
            return "Vellora holds up to " + std::to_string(MacroBindings::maximumCount) +
                   " macros. Remove one to add another.";
        case IssueKind::protectedFactoryBinding:
            return "Default macros can be changed or restored, but not removed or reassigned.";
        case IssueKind::bindingNotFound:
            return "That macro no longer exists.";
    }
    return {};
}

// ---- JSON ----

Json parse(std::string_view text) {
    // Turns the library's parse exception into DecodingError, so callers of decoded see one error
    // type for unreadable input.
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
}

// A key present with a JSON null counts as absent, so "shortcut": null makes decodedBinding fall
// back to the legacy "key".
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& required(const Json& object, const char* key) {
    if (const Json* value = member(object, key)) return *value;
    throw DecodingError(std::string("missing key \"") + key + "\"");
}

// The returned reference points into object and is valid only while that JSON value lives.
const std::string& requiredString(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) throw DecodingError(std::string("expected a string under \"") + key + "\"");
    return value.get_ref<const std::string&>();
}

// Accepts any JSON number with no fraction in 0 to 65535, so 8 and 8.0 both give 8, while 8.5, -1
// and 65536 throw. A code outside the key table passes here and is refused later by checkKey in
// validate.
std::uint16_t decodedKeyCode(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (std::floor(number) == number && number >= 0 && number <= 65535) return static_cast<std::uint16_t>(number);
    }
    throw DecodingError("\"keyCode\" is not a 16-bit unsigned integer");
}

// Repeated names set the same bit again and an empty array gives no modifiers; e.g.
// ["shift","function"] gives rawValue 9.
MacroModifiers decodedModifiers(const Json& value) {
    if (!value.is_array()) throw DecodingError("\"modifiers\" is not an array");
    MacroModifiers modifiers;
    for (const Json& element : value) {
        if (!element.is_string()) throw DecodingError("a modifier is not a string");
        const auto& name = element.get_ref<const std::string&>();
        const auto row = std::find_if(orderedModifiers.begin(), orderedModifiers.end(),
                                      [&](const ModifierRow& candidate) { return candidate.storedName == name; });
        if (row == orderedModifiers.end()) throw DecodingError("Unknown macro modifier " + name);
        modifiers = modifiers | row->member;
    }
    return modifiers;
}

MacroShortcut decodedShortcut(const Json& value) {
    if (!value.is_object()) throw DecodingError("\"shortcut\" is not an object");
    return MacroShortcut{decodedKeyCode(required(value, "keyCode")), decodedModifiers(required(value, "modifiers"))};
}

// Only a single lowercase ASCII letter is accepted; it is upper-cased and matched against the
// one-letter names in physicalKeys, and the result carries Globe alone. E.g. "c" becomes 'C',
// found with code 8, giving {8, Globe}; "C" or "ab" throw.
MacroShortcut decodedLegacyKey(const std::string& letter) {
    if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z') {
        const char upper = static_cast<char>(letter[0] - 'a' + 'A');
        for (const auto& entry : physicalKeys)
            if (entry.name.size() == 1 && entry.name[0] == upper) return {entry.keyCode, MacroModifiers::function};
    }
    throw DecodingError("unknown legacy macro key \"" + letter + "\"");
}

// "shortcut" wins over "key", so a record from encodedBinding carrying both decodes from
// "shortcut". Id uniqueness, limits and factory rules are left to validate.
MacroBinding decodedBinding(const Json& value) {
    if (!value.is_object()) throw DecodingError("a macro is not an object");
    MacroBinding binding;
    binding.id = requiredString(value, "id");
    const auto& action = requiredString(value, "action");
    const auto parsed = fromRawValue<GlobeChordAction>(action);
    if (!parsed) throw DecodingError("unknown macro action \"" + action + "\"");
    binding.action = *parsed;
    if (const Json* shortcut = member(value, "shortcut")) {
        binding.shortcut = decodedShortcut(*shortcut);
    } else {
        binding.shortcut = decodedLegacyKey(requiredString(value, "key"));
    }
    return binding;
}

// ordered_json keeps insertion order, so keys come out as id, action, shortcut, then key, and
// modifiers follow orderedModifiers whatever order they were decoded in. "key" is written only
// when legacyKey() yields a letter; e.g. {8, Globe} adds "key": "c", which decodedLegacyKey reads
// back to the same shortcut.
OrderedJson encodedBinding(const MacroBinding& binding) {
    OrderedJson modifiers = OrderedJson::array();
    for (const auto& row : orderedModifiers)
        if (binding.shortcut.modifiers.contains(row.member)) modifiers.push_back(row.storedName);
    OrderedJson object;
    object["id"] = binding.id;
    object["action"] = rawValue(binding.action);
    object["shortcut"] = OrderedJson{{"keyCode", binding.shortcut.keyCode}, {"modifiers", modifiers}};
    if (const auto key = binding.shortcut.legacyKey()) object["key"] = std::string(1, static_cast<char>(*key));
    return object;
}

}  // namespace

// ---- Commands ----

std::string_view title(GlobeChordAction action) {
    switch (action) {
        case GlobeChordAction::copyLastTranscript: return "Copy last transcription";
        case GlobeChordAction::insertLastTranscript: return "Insert last transcription";
        case GlobeChordAction::startDailyNote: return "Start a daily note";
        case GlobeChordAction::toggleDictation: return "Start or stop dictation";
    }
    return {};
}

std::string titleInSentence(GlobeChordAction action) {
    std::string text(title(action));
    // The cast to unsigned char keeps every byte a valid argument to std::tolower.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// E.g. startDailyNote gives "factory.startDailyNote".
std::string factoryBindingID(GlobeChordAction action) { return "factory." + std::string(rawValue(action)); }

bool isFactoryAction(GlobeChordAction action) {
    return std::find(factoryActions.begin(), factoryActions.end(), action) != factoryActions.end();
}

// ---- Modifiers ----

std::vector<std::string> MacroModifiers::names() const {
    std::vector<std::string> result;
    // Walks orderedModifiers rather than the bits, so order is fixed; e.g. shift|control gives
    // {"Ctrl","Shift"}.
    for (const auto& row : orderedModifiers)
        if (contains(row.member)) result.emplace_back(row.name);
    return result;
}

// Globe is dropped because keycaps shows it as a cap of its own; e.g. Globe|command gives "Super".
std::string MacroModifiers::glyphs() const { return joined(without(function).names(), "+"); }

// ---- Keys ----

const std::vector<MacroPhysicalKey::Entry>& MacroPhysicalKey::all() {
    // Built from the table on first call and kept for the program's life, so the returned
    // reference stays valid.
    static const std::vector<Entry> entries(std::begin(physicalKeys), std::end(physicalKeys));
    return entries;
}

std::optional<MacroPhysicalKey::Entry> MacroPhysicalKey::lookup(std::uint16_t keyCode) {
    // Built once on first call: slot keyCode holds that table entry or stays empty, so a lookup is
    // a bounds check and an index. Codes of 128 and above, and codes missing from the table, give
    // nullopt.
    static const auto byCode = [] {
        std::array<std::optional<Entry>, 128> table{};
        for (const auto& entry : physicalKeys) table[entry.keyCode] = entry;
        return table;
    }();
    if (keyCode >= byCode.size()) return std::nullopt;
    return byCode[keyCode];
}

std::string MacroShortcut::keyName() const {
    // A code outside the table, e.g. 200, gives "Key 200".
    if (const auto entry = MacroPhysicalKey::lookup(keyCode)) return std::string(entry->name);
    return "Key " + std::to_string(keyCode);
}

// E.g. {8, Globe|control|shift} gives {"Right Ctrl", "Ctrl+Shift", "C"}; with no modifiers only
// {"C"}.
std::vector<std::string> MacroShortcut::keycaps() const {
    std::vector<std::string> caps;
    if (modifiers.contains(MacroModifiers::function)) caps.push_back(MacroModifiers::function.names().front());
    if (auto glyphs = modifiers.glyphs(); !glyphs.empty()) caps.push_back(std::move(glyphs));
    caps.push_back(keyName());
    return caps;
}

// E.g. {8, Globe|control|shift} gives "Right Ctrl + Ctrl + Shift + C".
std::string MacroShortcut::displayName() const {
    auto parts = modifiers.names();
    parts.push_back(keyName());
    return joined(parts, " + ");
}

// Modifiers must equal Globe alone, so Globe plus Shift gives nullopt, and the key name must be
// one letter A to Z, so digits and punctuation give nullopt; the result is the lowercase letter.
std::optional<MacroShortcutKey> MacroShortcut::legacyKey() const {
    if (modifiers != MacroModifiers::function) return std::nullopt;
    const auto entry = MacroPhysicalKey::lookup(keyCode);
    if (!entry || entry->name.size() != 1 || entry->name[0] < 'A' || entry->name[0] > 'Z') return std::nullopt;
    return static_cast<MacroShortcutKey>(std::tolower(entry->name[0]));
}

// ---- Bindings ----

bool MacroBinding::isFactoryBinding() const { return isFactoryAction(action) && id == factoryBindingID(action); }

// The message is built once from the issue's parts here, so what() points into message_ for the
// object's lifetime.
MacroBindingIssue::MacroBindingIssue(Kind kind, std::optional<MacroShortcut> shortcut,
                                     std::optional<GlobeChordAction> holder)
    : kind_(kind), shortcut_(shortcut), holder_(holder), message_(issueMessage(kind, shortcut, holder)) {}

MacroBindingIssue MacroBindingIssue::shortcutInUse(MacroShortcut shortcut, GlobeChordAction holder) {
    return MacroBindingIssue(Kind::shortcutInUse, shortcut, holder);
}

// Built once; the three bindings follow factoryActions order, each under factoryBindingID with
// Globe plus a key from the table, e.g. code 8 shows as "Right Ctrl + C". This list meets
// validate's factory rules.
const MacroBindings& MacroBindings::factoryDefaults() {
    static const MacroBindings defaults{{
        {factoryBindingID(GlobeChordAction::copyLastTranscript), GlobeChordAction::copyLastTranscript,
         {8, MacroModifiers::function}},
        {factoryBindingID(GlobeChordAction::insertLastTranscript), GlobeChordAction::insertLastTranscript,
         {9, MacroModifiers::function}},
        {factoryBindingID(GlobeChordAction::startDailyNote), GlobeChordAction::startDailyNote,
         {45, MacroModifiers::function}},
    }};
    return defaults;
}

// The first binding in list order whose key code and modifiers both match exactly, or nullptr.
const MacroBinding* MacroBindings::binding(const MacroShortcut& shortcut) const {
    return firstWithShortcut(shortcut, nullptr);
}

// Problems come in the order the edits check them: the key first, Escape before unsupported keys,
// then a conflict. Passing a binding's own id skips it, so keeping its current shortcut reports
// nothing; nullopt compares against every binding. The count limit is not checked here.
std::optional<MacroBindingIssue> MacroBindings::issue(const MacroShortcut& shortcut,
                                                      const std::optional<std::string>& id) const {
    try {
        checkKey(shortcut);
    } catch (const MacroBindingIssue& issue) {
        return issue;
    }
    if (const auto* holder = firstWithShortcut(shortcut, id ? &*id : nullptr))
        return MacroBindingIssue::shortcutInUse(shortcut, holder->action);
    return std::nullopt;
}

// All checks run before push_back, in the order count, key, conflict, then whether id is already
// taken, so a throw leaves items unchanged; the return is a copy of the new binding.
MacroBinding MacroBindings::add(GlobeChordAction action, const MacroShortcut& shortcut, const std::string& id) {
    if (items.size() >= maximumCount) throw MacroBindingIssue::maximumReached();
    checkKey(shortcut);
    if (const auto* holder = firstWithShortcut(shortcut, nullptr))
        throw MacroBindingIssue::shortcutInUse(shortcut, holder->action);
    if (find(id)) throw MacroBindingIssue::bindingNotFound();
    items.push_back(MacroBinding{id, action, shortcut});
    return items.back();
}

void MacroBindings::setShortcut(const MacroShortcut& shortcut, const std::string& id) {
    MacroBinding* target = find(id);
    if (!target) throw MacroBindingIssue::bindingNotFound();
    checkKey(shortcut);
    // The target's own id is excluded, so setting a binding's current shortcut again succeeds;
    // factory bindings may be moved this way.
    if (const auto* holder = firstWithShortcut(shortcut, &id))
        throw MacroBindingIssue::shortcutInUse(shortcut, holder->action);
    target->shortcut = shortcut;
}

void MacroBindings::setAction(GlobeChordAction action, const std::string& id) {
    MacroBinding* target = find(id);
    if (!target) throw MacroBindingIssue::bindingNotFound();
    // isFactoryBinding ties a factory id to its action, so a changed action would make validate
    // refuse the list; other bindings may take any action, factory ones included.
    if (target->isFactoryBinding()) throw MacroBindingIssue::protectedFactoryBinding();
    target->action = action;
}

void MacroBindings::remove(const std::string& bindingID) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const MacroBinding& b) { return b.id == bindingID; });
    if (it == items.end()) throw MacroBindingIssue::bindingNotFound();
    // Factory bindings stay, since validate refuses a list missing any of them.
    if (it->isFactoryBinding()) throw MacroBindingIssue::protectedFactoryBinding();
    items.erase(it);
}

std::string MacroBindings::encoded() const {
    OrderedJson array = OrderedJson::array();
    for (const auto& binding : items) array.push_back(encodedBinding(binding));
    // Indent -1 gives compact output, ensure_ascii false keeps non-ASCII text as UTF-8, and the
    // replace handler substitutes invalid UTF-8 in ids instead of throwing.
    return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

MacroBindings MacroBindings::decoded(std::string_view json) {
    // A non-array document or any bad record throws before validate runs; validate then judges the
    // whole list, so a stored list without one of the factory macros is refused.
    const Json document = parse(json);
    if (!document.is_array()) throw DecodingError("macros are not an array");
    MacroBindings bindings;
    for (const Json& element : document) bindings.items.push_back(decodedBinding(element));
    bindings.validate();
    return bindings;
}

// Checks in this order: at most maximumCount items, distinct ids, each key allowed, no shortcut
// repeated, each factory action present under its factory id, and no other id starting with
// "factory.". E.g. id "factory.startDailyNote" with action copyLastTranscript fails the last check
// even when a true startDailyNote factory binding exists.
void MacroBindings::validate() const {
    if (items.size() > maximumCount) throw MacroBindingIssue::maximumReached();
    std::set<std::string> ids;
    for (const auto& binding : items)
        if (!ids.insert(binding.id).second) throw MacroBindingIssue::bindingNotFound();
    for (std::size_t index = 0; index < items.size(); ++index) {
        const auto& shortcut = items[index].shortcut;
        checkKey(shortcut);
        // Each shortcut is compared only with earlier items, so the issue names the first holder's
        // action.
        const auto earlier = std::find_if(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(index),
                                          [&](const MacroBinding& b) { return b.shortcut == shortcut; });
        if (earlier != items.begin() + static_cast<std::ptrdiff_t>(index))
            throw MacroBindingIssue::shortcutInUse(shortcut, earlier->action);
    }
    for (const auto action : factoryActions) {
        const bool present = std::any_of(items.begin(), items.end(), [&](const MacroBinding& b) {
            return b.id == factoryBindingID(action) && b.action == action;
        });
        if (!present) throw MacroBindingIssue::bindingNotFound();
    }
    for (const auto& binding : items)
        if (binding.id.starts_with("factory.") && !binding.isFactoryBinding())
            throw MacroBindingIssue::protectedFactoryBinding();
}

MacroBinding* MacroBindings::find(const std::string& id) {
    // Returns the first match.
    const auto it = std::find_if(items.begin(), items.end(), [&](const MacroBinding& b) { return b.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// A null exceptID excludes no binding.
const MacroBinding* MacroBindings::firstWithShortcut(const MacroShortcut& shortcut, const std::string* exceptID) const {
    for (const auto& binding : items)
        if (binding.shortcut == shortcut && (!exceptID || binding.id != *exceptID)) return &binding;
    return nullptr;
}

// Escape is tested before the table, so it gets its own message rather than the unsupported one.
// Modifiers are not checked; any combination, including none, passes.
void MacroBindings::checkKey(const MacroShortcut& shortcut) {
    if (shortcut.keyCode == escapeKeyCode) throw MacroBindingIssue::escapeIsReserved();
    if (!MacroPhysicalKey::lookup(shortcut.keyCode)) throw MacroBindingIssue::unsupportedKey();
}

}  // namespace quenly
