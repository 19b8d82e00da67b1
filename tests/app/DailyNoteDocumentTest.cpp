/*
 * Tests the JSON form of daily note files and the sort orders of entries and documents. A
 * DailyNoteSnapshot pairs a schema version with a DailyNoteDocument. Its encoded method writes
 * compact JSON with keys in a fixed order, and decoded reads it back, throwing DecodingError for
 * anything that is not a day document. The helpers assemble file text from pieces, so each failure
 * case changes a single field of an otherwise valid file.
 */
#include "app/DailyNoteDocument.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace quenly;
using namespace quenly::testing;

namespace {

// Both identifiers are upper case. The key-order test feeds lower-case copies and expects string()
// to give this upper-case form back.
const std::string entryId = "00000000-0000-4000-8000-00000000000A";
const std::string transcriptId = "00000000-0000-4000-8000-00000000000B";

// Builds one valid entry object; extra is spliced in before the closing brace and needs its own
// leading comma.
std::string entryJson(const std::string& extra = "") {
    return R"({"id":")" + entryId + R"(","createdAt":763000000.25,"text":"Hi\nthere","transcriptID":")" +
           transcriptId + "\"" + extra + "}";
}

// The schema is inserted raw, so callers can pass a quoted string or a fraction to build invalid
// files.
std::string fileJson(const std::string& document, const std::string& schema = "2") {
    return R"({"schemaVersion":)" + schema + R"(,"document":)" + document + "}";
}

// entries is the raw content of the array and may be empty. extra goes between date and entries
// and needs its own leading comma.
std::string documentJson(const std::string& entries, const std::string& extra = "") {
    return R"({"id":"2025-03-07","date":762998400)" + extra + R"(,"entries":[)" + entries + "]}";
}

DailyNoteEntry noteEntry(unsigned id, double createdAt) {
    return {uuid(id), Date{createdAt}, "text " + std::to_string(id), uuid(100 + id)};
}

}  // namespace

TEST(DailyNoteDocumentTest, WritesCompactJsonInTheFileFormatsKeyOrder) {
    // The title holds quotes, so the expected text shows them escaped, and the entry's newline is
    // written as backslash n. Keys appear as schemaVersion then document; within the document, id,
    // date, title, entries; within an entry, id, createdAt, text, transcriptID.
    DailyNoteSnapshot snapshot{2, {"2025-03-07", Date{762998400}, "Trip \"notes\"", {}}};
    snapshot.document.entries.push_back({*Uuid::parse(entryId), Date{763000000.25}, "Hi\nthere", *Uuid::parse(transcriptId)});
    EXPECT_EQ(snapshot.encoded(),
              R"({"schemaVersion":2,"document":{"id":"2025-03-07","date":762998400,"title":"Trip \"notes\"",)"
              R"("entries":[{"id":")" + entryId + R"(","createdAt":763000000.25,"text":"Hi\nthere","transcriptID":")" +
                  transcriptId + R"("}]}})");
    // Decoding the encoded bytes gives an equal snapshot, so nothing that is written is lost.
    EXPECT_EQ(DailyNoteSnapshot::decoded(snapshot.encoded()), snapshot);
}

TEST(DailyNoteDocumentTest, WithoutATitleTheKeyIsLeftOutAndNullReadsAsNone) {
    const DailyNoteSnapshot untitled{2, {"2025-03-07", Date{762998400.5}, std::nullopt, {}}};
    // With no title the key is absent, and the fractional date .5 is kept in the output.
    EXPECT_EQ(untitled.encoded(), R"({"schemaVersion":2,"document":{"id":"2025-03-07","date":762998400.5,"entries":[]}})");
    EXPECT_EQ(DailyNoteSnapshot::decoded(fileJson(documentJson("", R"(,"title":null)"))).document.title, std::nullopt);
    EXPECT_EQ(DailyNoteSnapshot::decoded(fileJson(documentJson(""))).document.title, std::nullopt);
}

TEST(DailyNoteDocumentTest, ReadsBothSchemasAnyKeyOrderEitherCaseAndIgnoresUnknownKeys) {
    // The entry keys come in reverse order, with lower-case identifiers and an unknown array key.
    const auto lower = R"({"transcriptID":")" + std::string("00000000-0000-4000-8000-00000000000b") +
                       R"(","extra":[1],"text":"x","createdAt":5,"id":"00000000-0000-4000-8000-00000000000a"})";
    // schemaVersion follows document here, and both file and document carry unknown keys. Schema 1
    // is accepted and reported as 1.
    const auto json = R"({"document":)" + documentJson(lower, R"(,"title":"T","more":{})") +
                      R"(,"schemaVersion":1,"unknown":true})";
    const auto snapshot = DailyNoteSnapshot::decoded(json);
    EXPECT_EQ(snapshot.schemaVersion, 1);
    EXPECT_EQ(snapshot.document.title, "T");
    ASSERT_EQ(snapshot.document.entries.size(), 1u);
    EXPECT_EQ(snapshot.document.entries[0].id.string(), entryId);
    EXPECT_EQ(snapshot.document.entries[0].transcriptID.string(), transcriptId);
    // The integer 5 in JSON reads as Date{5}.
    EXPECT_EQ(snapshot.document.entries[0].createdAt, Date{5});
}

TEST(DailyNoteDocumentTest, FilesThatAreNotDayDocumentsCannotBeRead) {
    // A null second field means the JSON comes from the built map under the same name, because
    // those texts need the helpers to build.
    const char* cases[][2] = {
        {"broken JSON", "{\"schemaVersion\":2,"},
        {"not an object", "[]"},
        {"schema 3", nullptr},
        {"schema 0", nullptr},
        {"schema as text", nullptr},
        {"schema as fraction", nullptr},
        {"missing transcript", nullptr},
        {"entry id malformed", nullptr},
        {"date as text", nullptr},
        {"title as number", nullptr},
        {"entries as object", nullptr},
        {"missing document", R"({"schemaVersion":2})"},
        {"missing schema", nullptr},
        {"text null", nullptr},
    };
    const std::map<std::string, std::string> built = {
        {"schema 3", fileJson(documentJson(entryJson()), "3")},
        {"schema 0", fileJson(documentJson(entryJson()), "0")},
        {"schema as text", fileJson(documentJson(entryJson()), "\"2\"")},
        {"schema as fraction", fileJson(documentJson(entryJson()), "2.5")},
        {"missing transcript",
         fileJson(documentJson(R"({"id":")" + entryId + R"(","createdAt":1,"text":"x"})"))},
        {"entry id malformed", fileJson(documentJson(R"({"id":"E1","createdAt":1,"text":"x","transcriptID":")" +
                                                     transcriptId + "\"}"))},
        {"date as text", fileJson(R"({"id":"2025-03-07","date":"today","entries":[]})")},
        {"title as number", fileJson(documentJson("", R"(,"title":4)"))},
        {"entries as object", fileJson(R"({"id":"2025-03-07","date":1,"entries":{}})")},
        {"missing schema", R"({"document":)" + documentJson("") + "}"},
        {"text null", fileJson(documentJson(R"({"id":")" + entryId + R"(","createdAt":1,"text":null,"transcriptID":")" +
                                            transcriptId + "\"}"))},
    };
    for (const auto& c : cases) {
        // at throws for a null row with no map entry, so every such name must appear in built.
        const std::string json = c[1] ? c[1] : built.at(c[0]);
        // The case name is streamed into the failure message, so a missing throw names its case.
        EXPECT_THROW(DailyNoteSnapshot::decoded(json), DecodingError) << c[0];
    }
    // The unchanged base file decodes, so each failure above comes from the one change its case
    // makes.
    EXPECT_NO_THROW(DailyNoteSnapshot::decoded(fileJson(documentJson(entryJson()))));
}

TEST(DailyNoteDocumentTest, DatesThatAreNotFiniteCannotBeWritten) {
    DailyNoteSnapshot snapshot{2, {"2025-03-07", Date{0}, std::nullopt, {noteEntry(1, std::nan(""))}}};
    // A NaN createdAt in any entry makes encoded throw invalid_argument.
    EXPECT_THROW(snapshot.encoded(), std::invalid_argument);
}

TEST(DailyNoteDocumentTest, EntryOrderIsTimeThenIdentifierText) {
    const auto digitFirst = *Uuid::parse("0FFFFFFF-0000-4000-8000-000000000000");
    const auto letterFirst = *Uuid::parse("A0000000-0000-4000-8000-000000000000");
    // At time 10 the identifier starting with a digit sorts before the one starting with a letter.
    // The two entries at time 5 tie on both time and identifier, and they keep their input order,
    // so the sort is stable for full ties.
    std::vector<DailyNoteEntry> entries = {
        {letterFirst, Date{10}, "a", uuid(1)},
        {digitFirst, Date{10}, "0", uuid(2)},
        {uuid(9), Date{5}, "early", uuid(3)},
        {uuid(9), Date{5}, "same time and id, kept second", uuid(4)},
    };
    DailyNoteEntry::sort(entries);
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"early", "same time and id, kept second", "0", "a"}));
}

TEST(DailyNoteDocumentTest, DocumentOrderIsNewestFirstThenGreaterIdentifier) {
    // Newest date first. At the shared date 200, the greater identifier b comes before a.
    std::vector<DailyNoteDocument> documents = {
        {"2025-03-06", Date{100}, std::nullopt, {}},
        {"a", Date{200}, std::nullopt, {}},
        {"b", Date{200}, std::nullopt, {}},
        {"2025-03-08", Date{300}, std::nullopt, {}},
    };
    DailyNoteDocument::sort(documents);
    std::vector<std::string> ids;
    for (const auto& document : documents) ids.push_back(document.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"2025-03-08", "b", "a", "2025-03-06"}));
}
