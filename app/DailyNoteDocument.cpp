/*
 * Reads and writes a day's note file as JSON, holding a schema version and a document with a date,
 * an optional title and dated entries, and orders entries and documents. Decoding parses the whole
 * text, then walks the tree with helpers that throw DecodingError naming the key, moving strings
 * out of the parsed tree. Encoding builds ordered JSON, so keys come out in a fixed order, and
 * writes whole-second dates as integers.
 */
#include "app/DailyNoteDocument.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quenly {
namespace {

using Json = nlohmann::ordered_json;  // small objects: a vector of members parses faster than a tree
using OrderedJson = nlohmann::ordered_json;

// Whole seconds are written without a fraction, as the other platform's encoder writes them.
OrderedJson dateJson(Date date) {
    const double seconds = date.secondsSinceReferenceDate;
    if (!std::isfinite(seconds)) throw std::invalid_argument("a day file cannot hold a date that is not a finite number");
    // Below 2^53 every whole double is exact and fits in an int64, so 700000000.0 is written as
    // 700000000, while 1.5 stays 1.5 and larger whole values stay doubles.
    if (std::trunc(seconds) == seconds && std::fabs(seconds) < 0x1p53) return static_cast<std::int64_t>(seconds);
    return seconds;
}

// The parsed tree is read once, so its strings are moved out rather than copied.
Json& member(Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw DecodingError(std::string("missing key \"") + key + "\"");
    return *it;
}

Json& object(Json& value, const char* what) {
    if (!value.is_object()) throw DecodingError(std::string("expected an object for ") + what);
    return value;
}

std::string& string(Json& value, const char* key) {
    if (!value.is_string()) throw DecodingError(std::string("expected a string under \"") + key + "\"");
    // Returns a reference into the tree, so callers can move the string out.
    return value.get_ref<std::string&>();
}

Date date(const Json& value, const char* key) {
    if (!value.is_number()) throw DecodingError(std::string("expected a number under \"") + key + "\"");
    // Any JSON number, whole or fractional, is accepted and read as seconds.
    return Date{value.get<double>()};
}

Uuid uuid(Json& value, const char* key) {
    if (const auto id = Uuid::parse(string(value, key))) return *id;
    throw DecodingError(std::string("malformed UUID under \"") + key + "\"");
}

std::int64_t readSchemaVersion(const Json& value) {
    // Only the integers 1 and 2 are accepted; 2.0 is parsed as a fractional number, not an
    // integer, and is refused.
    if (value.is_number_integer() && (value.get<std::int64_t>() == 1 || value.get<std::int64_t>() == 2))
        return value.get<std::int64_t>();
    throw DecodingError("unsupported daily note schema version");
}

DailyNoteEntry entryFromJson(Json& json) {
    object(json, "an entry");
    DailyNoteEntry entry;
    entry.id = uuid(member(json, "id"), "id");
    entry.createdAt = date(member(json, "createdAt"), "createdAt");
    entry.text = std::move(string(member(json, "text"), "text"));
    entry.transcriptID = uuid(member(json, "transcriptID"), "transcriptID");
    return entry;
}

DailyNoteDocument documentFromJson(Json& json) {
    object(json, "the document");
    DailyNoteDocument document;
    document.id = std::move(string(member(json, "id"), "id"));
    document.date = date(member(json, "date"), "date");
    // A missing or null title leaves the field unset, while a title of any other non-string type
    // fails.
    if (const auto title = json.find("title"); title != json.end() && !title->is_null())
        document.title = std::move(string(*title, "title"));
    Json& entries = member(json, "entries");
    if (!entries.is_array()) throw DecodingError("expected an array under \"entries\"");
    document.entries.reserve(entries.size());
    // Entries keep their order from the file, and nothing here sorts them.
    for (auto& entry : entries) document.entries.push_back(entryFromJson(entry));
    return document;
}

}  // namespace

bool DailyNoteEntry::precedes(const DailyNoteEntry& a, const DailyNoteEntry& b) {
    // Entries sort oldest first, and equal times fall back to the id.
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    // Upper-case hexadecimal text orders like the bytes it spells.
    return a.id < b.id;
}

void DailyNoteEntry::sort(std::vector<DailyNoteEntry>& entries) {
    // Input that is already sorted is left untouched; otherwise stable_sort keeps entries that
    // compare equal in their current order.
    if (std::is_sorted(entries.begin(), entries.end(), &DailyNoteEntry::precedes)) return;
    std::stable_sort(entries.begin(), entries.end(), &DailyNoteEntry::precedes);
}

bool DailyNoteDocument::precedes(const DailyNoteDocument& a, const DailyNoteDocument& b) {
    // Documents sort newest date first, and equal dates sort by id in descending order, the
    // reverse of entries.
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
}

void DailyNoteDocument::sort(std::vector<DailyNoteDocument>& documents) {
    std::stable_sort(documents.begin(), documents.end(), &DailyNoteDocument::precedes);
}

std::string DailyNoteSnapshot::encoded() const {
    OrderedJson entries = OrderedJson::array();
    for (const auto& entry : document.entries) {
        OrderedJson json;
        json["id"] = entry.id.string();
        json["createdAt"] = dateJson(entry.createdAt);
        json["text"] = entry.text;
        json["transcriptID"] = entry.transcriptID.string();
        entries.push_back(std::move(json));
    }
    OrderedJson documentJson;
    documentJson["id"] = document.id;
    documentJson["date"] = dateJson(document.date);
    if (document.title) documentJson["title"] = *document.title;
    documentJson["entries"] = std::move(entries);
    OrderedJson json;
    // The stored schema version is written back as it is, so a version 1 snapshot is encoded again
    // as 1.
    json["schemaVersion"] = schemaVersion;
    json["document"] = std::move(documentJson);
    // Text that is not valid UTF-8 must not make every later write of the day fail.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

DailyNoteSnapshot DailyNoteSnapshot::decoded(std::string_view text) {
    Json json;
    // Parse failures become DecodingError, so callers catch one error type for both bad syntax and
    // bad structure.
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
    object(json, "the day file");
    DailyNoteSnapshot snapshot;
    snapshot.schemaVersion = readSchemaVersion(member(json, "schemaVersion"));
    snapshot.document = documentFromJson(member(json, "document"));
    return snapshot;
}

}  // namespace quenly
