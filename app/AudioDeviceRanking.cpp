/*
 * Implements the ranking's list edits, its resolution against connected devices and its JSON form.
 * `merging` and `resolve` both look devices up by uid in the connected list. `setAllowed`, `move`
 * and `forget` change `preferences` in place, and a uid the list lacks leaves it unchanged.
 * `encoded` and `decode` round-trip the list through a single "preferences" array, and the helpers
 * turn every missing key or wrong type into DecodingError.
 */
#include "app/AudioDeviceRanking.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quenly {
namespace {

using Json = nlohmann::json;

// Linear search by uid; the pointer refers into the caller's vector and is null when no device
// matches.
const AudioDevice* findDevice(const std::vector<AudioDevice>& devices, std::string_view uid) {
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.uid == uid; });
    return it == devices.end() ? nullptr : &*it;
}

// Throws instead of returning a null value, so one missing key fails the whole decode.
const Json& member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw DecodingError(std::string("missing key \"") + key + "\"");
    return *it;
}

std::string stringMember(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string()) throw DecodingError(std::string("expected a string under \"") + key + "\"");
    return value.get<std::string>();
}

// Keys other than the four read here are ignored; a transport string with no raw value is rejected
// rather than mapped to other.
AudioDevicePreference decodePreference(const Json& entry) {
    if (!entry.is_object()) throw DecodingError("expected an object in \"preferences\"");
    const auto transport = fromRawValue<AudioDeviceTransport>(stringMember(entry, "transport"));
    if (!transport) throw DecodingError("unknown transport");
    const Json& isAllowed = member(entry, "isAllowed");
    if (!isAllowed.is_boolean()) throw DecodingError("expected a Boolean under \"isAllowed\"");
    return {stringMember(entry, "uid"), stringMember(entry, "name"), *transport, isAllowed.get<bool>()};
}

}  // namespace

AudioDeviceRanking AudioDeviceRanking::merging(const std::vector<AudioDevice>& connected,
                                               const std::optional<std::string>& systemDefaultUID) const {
    // Connected devices the ranking does not know yet, kept in connection order.
    std::vector<AudioDevice> fresh;
    for (const auto& device : connected) {
        const bool known = std::any_of(preferences.begin(), preferences.end(),
                                       [&](const AudioDevicePreference& p) { return p.uid == device.uid; });
        if (!known) fresh.push_back(device);
    }
    // Example: fresh is [A, B, C] and the default is C, so the rotate gives [C, A, B] and the rest
    // keep their order. A default that is not connected, or any non-empty ranking, leaves the
    // order as it is.
    if (preferences.empty() && systemDefaultUID) {
        const auto it = std::find_if(fresh.begin(), fresh.end(),
                                     [&](const AudioDevice& d) { return d.uid == *systemDefaultUID; });
        if (it != fresh.end()) std::rotate(fresh.begin(), it, it + 1);
    }
    AudioDeviceRanking merged = *this;
    // Known entries keep their position and isAllowed; only name and transport are refreshed, and
    // disconnected entries keep their last-seen values.
    for (auto& preference : merged.preferences) {
        if (const AudioDevice* device = findDevice(connected, preference.uid)) {
            preference.name = device->name;
            preference.transport = device->transport;
        }
    }
    for (const auto& device : fresh) merged.preferences.push_back({device.uid, device.name, device.transport, true});
    return merged;
}

AudioDeviceResolution AudioDeviceRanking::resolve(const std::vector<AudioDevice>& connected) const {
    // With nothing connected the result is noneConnected even for an empty ranking; connected
    // devices missing from the ranking count as not allowed.
    if (connected.empty()) return AudioDeviceResolution::noneConnected();
    // The first entry in ranking order that is allowed and connected wins; disallowed entries are
    // skipped even when connected.
    for (const auto& preference : preferences) {
        if (!preference.isAllowed) continue;
        if (const AudioDevice* device = findDevice(connected, preference.uid)) {
            return AudioDeviceResolution::device(*device);
        }
    }
    return AudioDeviceResolution::noneAllowed();
}

void AudioDeviceRanking::setAllowed(bool isAllowed, std::string_view uid) {
    const auto it = std::find_if(preferences.begin(), preferences.end(),
                                 [&](const AudioDevicePreference& p) { return p.uid == uid; });
    // Only the first matching entry changes.
    if (it != preferences.end()) it->isAllowed = isAllowed;
}

void AudioDeviceRanking::move(std::string_view uid, std::int64_t offset) {
    const auto it = std::find_if(preferences.begin(), preferences.end(),
                                 [&](const AudioDevicePreference& p) { return p.uid == uid; });
    if (it == preferences.end()) return;
    const auto index = static_cast<std::int64_t>(it - preferences.begin());
    const auto last = static_cast<std::int64_t>(preferences.size()) - 1;
    // Clamped before adding, so that no offset can overflow the sum.
    const std::int64_t target = std::clamp(offset, -index, last - index) + index;
    // Example: with four entries and the uid at index 1, offset -5 clamps to -1 for target 0, and
    // offset 10 clamps to 2 for target 3.
    if (target == index) return;
    // The entry is moved out before erase invalidates `it`. Inserting at `target` in the shortened
    // list leaves it at index `target` of the final list in both directions.
    auto entry = std::move(*it);
    preferences.erase(it);
    preferences.insert(preferences.begin() + target, std::move(entry));
}

void AudioDeviceRanking::forget(std::string_view uid) {
    // Removes every entry with that uid, not only the first.
    std::erase_if(preferences, [&](const AudioDevicePreference& p) { return p.uid == uid; });
}

std::string AudioDeviceRanking::encoded() const {
    // ordered_json keeps the keys of each entry in the order written here.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& preference : preferences) {
        list.push_back({{"uid", preference.uid},
                        {"name", preference.name},
                        {"transport", rawValue(preference.transport)},
                        {"isAllowed", preference.isAllowed}});
    }
    // A device name that is not valid UTF-8 must not keep every later ranking from being saved.
    return nlohmann::ordered_json{{"preferences", list}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

AudioDeviceRanking AudioDeviceRanking::decode(std::string_view json) {
    Json document;
    try {
        // Parse failures are rethrown as DecodingError, so callers catch only that one type.
        document = Json::parse(json);
    } catch (const Json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
    if (!document.is_object()) throw DecodingError("expected an object");
    const Json& list = member(document, "preferences");
    if (!list.is_array()) throw DecodingError("expected an array under \"preferences\"");
    AudioDeviceRanking ranking;
    // A bad entry throws out of the loop before anything is returned; an empty array gives an
    // empty ranking.
    for (const auto& entry : list) ranking.preferences.push_back(decodePreference(entry));
    return ranking;
}

}  // namespace quenly
