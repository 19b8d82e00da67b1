/*
 * Exercises ModelCache against real files in a temporary folder: finding missing or incomplete
 * compiled-model bundles, the errors raised for broken bundle layouts, keeping or clearing a
 * folder by its revision marker, spotting and adopting a legacy cache by matching content ids,
 * never following symbolic links, creating directories past blocking files, reporting short files,
 * purging, and recognising missing-file errors. Each test builds the layout it needs, calls one
 * ModelCache function and checks the files left behind, the marker text and the log lines captured
 * by LogCapture.
 */
#include "engine/Shared/Download/ModelCache.hpp"
#include "platform/foundation/FileError.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;
using platform::foundation::FileError;
using tessaro::LegacyCacheContents;
using tessaro::ModelCache;
using tessaro::RemoteFile;

namespace {

// Fixture files with their SHA-256 and git blob ids, worked out with
// sha256sum and git hash-object.
struct Fixture {
    const char* path;
    const char* bytes;
    const char* sha256;
    const char* gitOid;
};
// The vocab bytes are 13 characters, the size the listed RemoteFiles below use; weights and
// compiledData are 10 bytes each, the same length as the tampered text in the adoption test.
const Fixture vocab{"vocab.json", R"({"tokens": 3})",
                    "ea8b638399051ac22819f86719ba315d55afce3927ef4957905abc098e71a710",
                    "6619b5b445b756f691fdd6c3a1d3d65e19475014"};
const Fixture weights{"Encoder.mlmodelc/weights/weight.bin", "weights-v1",
                      "c0ab742f68a24ef362b5529351eb13561e746b70a0f815efe7b64b570b477851",
                      "a1ead3a8f1d51e149830d2e65841d5695ec4d681"};
const Fixture compiledData{"Encoder.mlmodelc/coremldata.bin", "model-data",
                           "78af4dc485eb32a809e795bfca78a4f5313401b58d9bc81cc4d1b89445b97333",
                           "2489637e946e91e607884970081f9b94d8efa50d"};

// A fixed revision used as the pinned case; tests contrast it with the branch name main, for which
// legacyCacheContents returns nothing here.
const std::string pinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

// The size comes from the fixture bytes, so lfs(vocab) lists 13 bytes.
RemoteFile lfs(const Fixture& fixture) {
    return {fixture.path, static_cast<std::int64_t>(std::string(fixture.bytes).size()),
            RemoteFile::ContentID::lfsSHA256(fixture.sha256)};
}

// An empty oid falls back to the fixture's own blob id; passing one lets tests list malformed or
// upper-case ids.
RemoteFile git(const Fixture& fixture, std::string oid = {}) {
    return {fixture.path, static_cast<std::int64_t>(std::string(fixture.bytes).size()),
            RemoteFile::ContentID::gitBlobSHA1(oid.empty() ? fixture.gitOid : oid)};
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ModelCacheTest : public ::testing::Test {
protected:
    fs::path folder() const { return temporary / "repo"; }
    fs::path write(const std::string& rel, const std::string& bytes = "x") const {
        return temporary.write(fs::path("repo") / rel, bytes);
    }
    void writeFixture(const Fixture& fixture) const { write(fixture.path, fixture.bytes); }
    // symlink_status inspects the entry itself, so a link counts as present even when its target
    // is gone, and it is never followed.
    bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(folder() / rel)); }
    // Reads the revision marker that prepareForDownload and adoptLegacyCache write into the
    // folder.
    std::string marker() const { return read(folder() / ".tessaro-revision"); }

    const testsupport::TemporaryFolder temporary;
    LogCapture log;
};

}  // namespace

TEST_F(ModelCacheTest, MissingAndIncompleteFiles) {
    write("vocab.json");
    write("Decoder.mlmodelc/coremldata.bin");
    write("Decoder.mlmodelc/weights/weight.bin.partial");
    write("Joint.mlmodelc/model.mil");
    write("Encoder.mlmodelc/coremldata.bin");
    write("Encoder.mlmodelc/.hidden/config");
    write("Plain.mlmodelc");  // a file where a bundle folder belongs
    const std::set<std::string> names{"vocab.json", "tokens.txt", "Decoder.mlmodelc", "Joint.mlmodelc",
                                      "Encoder.mlmodelc", "Plain.mlmodelc", "Absent.mlmodelc"};
    // missingModels only asks whether each name exists: Plain.mlmodelc, a file, and
    // Decoder.mlmodelc, with only a partial weight, still count as present, so just the absent
    // names return, sorted byte-wise with upper case first.
    EXPECT_EQ(ModelCache::missingModels(folder(), names),
              (std::vector<std::string>{"Absent.mlmodelc", "tokens.txt"}));
    // incompleteFiles also flags bundles: Decoder for its .partial file, Joint for lacking
    // coremldata.bin, Plain for not being a folder; Encoder passes despite its .hidden folder.
    EXPECT_EQ(ModelCache::incompleteFiles(folder(), names),
              (std::vector<std::string>{"Absent.mlmodelc", "Decoder.mlmodelc", "Joint.mlmodelc", "Plain.mlmodelc",
                                        "tokens.txt"}));
}

TEST_F(ModelCacheTest, CompiledModelLayoutFaultsAreCocoaFileErrors) {
    write("Plain.mlmodelc");
    write("Joint.mlmodelc/model.mil");
    struct Case {
        std::string name;
        int code;
        fs::path path;
        std::string description;
    };
    // Each fault has its own code and path; for Joint the error names the missing coremldata.bin
    // inside the bundle, not the bundle folder.
    const std::vector<Case> cases{
        {"Absent.mlmodelc", FileError::noSuchFile, folder() / "Absent.mlmodelc", "Model file not found: Absent.mlmodelc"},
        {"Plain.mlmodelc", FileError::readCorruptFile, folder() / "Plain.mlmodelc",
         "Model path is not a directory: Plain.mlmodelc"},
        {"Joint.mlmodelc", FileError::readCorruptFile, folder() / "Joint.mlmodelc" / "coremldata.bin",
         "Missing coremldata.bin in model: Joint.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ModelCache::validateCompiledModelLayout(folder() / c.name, c.name);
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            EXPECT_EQ(error.domain(), FileError::cocoaDomain);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.path(), c.path);
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }
    // The log line for the missing coremldata.bin is worded differently from the thrown
    // description, so both are checked.
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Missing coremldata.bin in Joint.mlmodelc"), lines.end());
}

TEST_F(ModelCacheTest, PrepareForDownloadKeepsOrResetsTheFolder) {
    struct Case {
        std::string name;
        std::optional<std::string> markerBefore;
        std::string revision;
        bool kept;
        std::optional<std::string> markerAfter;
    };
    // A matching marker is compared without surrounding whitespace and left byte for byte; another
    // revision, no marker or bytes that are not UTF-8 clear the folder and write the revision plus
    // a line feed. For main, an unmarked folder is kept, while a pinned marker clears it and
    // removes the marker.
    const std::vector<Case> cases{
        {"pinned, same revision with a line feed", pinned + "\n", pinned, true, pinned + "\n"},
        {"pinned, same revision with spaces", "  " + pinned + " \r\n", pinned, true, "  " + pinned + " \r\n"},
        {"pinned, another revision", "0123\n", pinned, false, pinned + "\n"},
        {"pinned, no marker", std::nullopt, pinned, false, pinned + "\n"},
        {"pinned, marker not UTF-8", std::string("\xff\xfe"), pinned, false, pinned + "\n"},
        {"main, no marker", std::nullopt, "main", true, std::nullopt},
        {"main, marker of a pinned revision", pinned + "\n", "main", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh folder holding kept.bin, whose survival shows whether the
        // folder was cleared.
        fs::remove_all(folder());
        write("kept.bin");
        if (c.markerBefore) write(".tessaro-revision", *c.markerBefore);
        ModelCache::prepareForDownload(folder(), c.revision);
        EXPECT_TRUE(fs::is_directory(folder()));
        EXPECT_EQ(exists("kept.bin"), c.kept);
        EXPECT_EQ(exists(".tessaro-revision"), c.markerAfter.has_value());
        if (c.markerAfter) {
            EXPECT_EQ(marker(), *c.markerAfter);
        }
    }
    fs::remove_all(folder());
    // The target and its missing parent are both created.
    ModelCache::prepareForDownload(folder() / "new", "main");
    EXPECT_TRUE(fs::is_directory(folder() / "new"));
}

TEST_F(ModelCacheTest, LegacyContentsOnlyForAPinnedFolderWithoutMarker) {
    writeFixture(vocab);
    writeFixture(weights);
    write("Encoder.mlmodelc/coremldata.bin");
    write("Nested/Decoder.mlmodelc/coremldata.bin");
    write("notes/readme.txt");
    write("vocab.json.partial");
    write("vocab.json.partial.etag");
    // Only a pinned revision, with an existing folder and no marker, counts as a legacy cache.
    EXPECT_EQ(ModelCache::legacyCacheContents(folder(), "main"), std::nullopt);
    EXPECT_EQ(ModelCache::legacyCacheContents(temporary / "absent", pinned), std::nullopt);
    // Bundles are any .mlmodelc folders, nested ones included, and their files are not listed;
    // loose files leave out .partial and .partial.etag leftovers; both lists are sorted.
    const LegacyCacheContents expected{{"Encoder.mlmodelc", "Nested/Decoder.mlmodelc"}, {"notes/readme.txt", "vocab.json"}};
    EXPECT_EQ(ModelCache::legacyCacheContents(folder(), pinned), expected);
    // Writing the marker, even without a line feed, ends legacy treatment.
    write(".tessaro-revision", pinned);
    EXPECT_EQ(ModelCache::legacyCacheContents(folder(), pinned), std::nullopt);

    // When the folder itself is a bundle, it is reported under the empty bundle name and its files
    // appear relative to it.
    const auto bundle = temporary / "Solo.mlmodelc";
    temporary.write("Solo.mlmodelc/coremldata.bin", "x");
    EXPECT_EQ(ModelCache::legacyCacheContents(bundle, pinned), (LegacyCacheContents{{""}, {"coremldata.bin"}}));
}

TEST_F(ModelCacheTest, AdoptionKeepsMatchingFilesAndRemovesTheRest) {
    writeFixture(vocab);
    writeFixture(weights);
    write(compiledData.path, "tampered!!");  // same size, other content
    write("Decoder.mlmodelc/coremldata.bin", "model-data");
    write("unlisted.bin");
    write("vocab.json.partial", "leftover");
    write("vocab.json.partial.etag", "\"v\"");
    // vocab.json matches its LFS hash and stays; both bundle files are 10 bytes, but
    // compiledData's content differs, so Encoder goes; Decoder holds the right bytes at an
    // unlisted path; no sub-path means listed paths are used as they stand.
    ModelCache::adoptLegacyCache(folder(), pinned, {lfs(vocab), lfs(weights), lfs(compiledData)}, std::nullopt);
    EXPECT_TRUE(exists("vocab.json"));
    EXPECT_FALSE(exists("vocab.json.partial"));
    EXPECT_FALSE(exists("vocab.json.partial.etag"));
    EXPECT_FALSE(exists("Encoder.mlmodelc"));  // one mismatching file costs the whole bundle
    EXPECT_FALSE(exists("Decoder.mlmodelc"));  // no listed file refers to it
    EXPECT_FALSE(exists("unlisted.bin"));
    // Adoption ends by writing the revision and a line feed as the marker.
    EXPECT_EQ(marker(), pinned + "\n");
}

TEST_F(ModelCacheTest, ContentIdsDecideWhatMatches) {
    struct Case {
        std::string name;
        RemoteFile listed;
        bool kept;
    };
    // Git blob ids match in either case, but a 39-digit id or a non-hex digit is refused; a listed
    // size of -1 skips the size check, while a known size must equal the 13 bytes on disk.
    const std::vector<Case> cases{
        {"LFS SHA-256", lfs(vocab), true},
        {"git blob id", git(vocab), true},
        {"git blob id in upper case", git(vocab, "6619B5B445B756F691FDD6C3A1D3D65E19475014"), true},
        {"git blob id of 39 characters", git(vocab, "6619b5b445b756f691fdd6c3a1d3d65e1947501"), false},
        {"git blob id with a g", git(vocab, "g619b5b445b756f691fdd6c3a1d3d65e19475014"), false},
        {"no content id", RemoteFile{vocab.path, 13, std::nullopt}, false},
        {"listed size -1, hash matches", RemoteFile{vocab.path, -1, RemoteFile::ContentID::lfsSHA256(vocab.sha256)},
         true},
        {"other listed size", RemoteFile{vocab.path, 12, RemoteFile::ContentID::lfsSHA256(vocab.sha256)}, false},
        {"other content", RemoteFile{vocab.path, 13, RemoteFile::ContentID::lfsSHA256(weights.sha256)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case because a failed match deletes vocab.json.
        fs::remove_all(folder());
        writeFixture(vocab);
        ModelCache::adoptLegacyCache(folder(), pinned, {c.listed}, std::nullopt);
        EXPECT_EQ(exists("vocab.json"), c.kept);
    }
}

TEST_F(ModelCacheTest, AFileWithoutContentIdCostsItsBundle) {
    writeFixture(weights);
    writeFixture(compiledData);
    // weights matches, but the bundle's other file has no content id, so the whole Encoder folder
    // is removed.
    ModelCache::adoptLegacyCache(folder(), pinned, {lfs(weights), RemoteFile{compiledData.path, 10, std::nullopt}},
                                 std::nullopt);
    EXPECT_FALSE(exists("Encoder.mlmodelc"));
}

TEST_F(ModelCacheTest, AnEmptyListingEmptiesTheLegacyFolder) {
    writeFixture(vocab);
    writeFixture(weights);
    ModelCache::adoptLegacyCache(folder(), pinned, {}, std::nullopt);
    // With nothing listed, everything but the newly written marker is removed, leaving one entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
    EXPECT_EQ(marker(), pinned + "\n");

    const auto bundle = temporary / "Solo.mlmodelc";
    temporary.write("Solo.mlmodelc/coremldata.bin", "x");
    // A bundle folder adopted on its own is emptied too and gets the marker inside itself.
    ModelCache::adoptLegacyCache(bundle, pinned, {}, std::nullopt);
    EXPECT_FALSE(fs::exists(bundle / "coremldata.bin"));
    EXPECT_EQ(read(bundle / ".tessaro-revision"), pinned + "\n");
}

TEST_F(ModelCacheTest, AdoptionStripsTheSubPath) {
    writeFixture(vocab);
    RemoteFile listed = lfs(vocab);
    listed.path = "160ms/vocab.json";
    // The 160ms/ prefix of the listed path is dropped before it is matched against the folder's
    // relative name vocab.json.
    ModelCache::adoptLegacyCache(folder(), pinned, {listed}, "160ms");
    EXPECT_TRUE(exists("vocab.json"));
}

TEST_F(ModelCacheTest, LinksAreRemovedNeverFollowed) {
    const auto outside = temporary / "outside";
    temporary.write("outside/secret.bin", vocab.bytes);
    temporary.write("outside/coremldata.bin", "keep");
    fs::create_directories(folder());
    fs::create_symlink(outside / "secret.bin", folder() / "vocab.json");  // listed name, linked out
    fs::create_symlink(outside, folder() / "Encoder.mlmodelc");            // a linked bundle folder
    fs::create_symlink(outside, folder() / "linked-folder");               // never entered
    // Links appear as loose files, even one named like a bundle, and linked folders are not
    // entered, so nothing under outside is listed.
    EXPECT_EQ(ModelCache::legacyCacheContents(folder(), pinned),
              (LegacyCacheContents{{}, {"Encoder.mlmodelc", "linked-folder", "vocab.json"}}));
    RemoteFile linkedBundleFile{"Encoder.mlmodelc/coremldata.bin", 4, RemoteFile::ContentID::lfsSHA256(
                                                                         "0000000000000000000000000000000000000000000000000000000000000000")};
    // The vocab.json link points at bytes equal to vocab, yet it is removed as a link; removal
    // deletes the links and leaves their targets intact.
    ModelCache::adoptLegacyCache(folder(), pinned, {lfs(vocab), linkedBundleFile}, std::nullopt);
    EXPECT_FALSE(exists("vocab.json"));
    EXPECT_FALSE(exists("Encoder.mlmodelc"));
    EXPECT_FALSE(exists("linked-folder"));
    EXPECT_EQ(read(outside / "secret.bin"), vocab.bytes);
    EXPECT_EQ(read(outside / "coremldata.bin"), "keep");

    fs::create_symlink(outside, folder() / "Decoder.mlmodelc");
    // With folder() as the second argument, the linked Decoder.mlmodelc ends up as a real folder,
    // and weights is not created under outside.
    ModelCache::createDirectoryRobustly(folder() / "Decoder.mlmodelc" / "weights", folder());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder() / "Decoder.mlmodelc" / "weights")));
    EXPECT_FALSE(fs::exists(outside / "weights"));

    fs::create_symlink(outside, temporary / "purged");
    // Purging a link removes only the link; the target's files survive.
    ModelCache::purgeCorruptedCache(temporary / "purged");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary / "purged")));
    EXPECT_TRUE(fs::exists(outside / "coremldata.bin"));
}

TEST_F(ModelCacheTest, CreateDirectoryRobustlyRemovesABlockingFile) {
    write("a/b", "in the way");
    // The file at a/b sits where a parent folder must go, so it is deleted, and logged once,
    // before the path is created.
    ModelCache::createDirectoryRobustly(folder() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(folder() / "a" / "b" / "c"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Removing file blocking directory creation: " +
                                                    (folder() / "a" / "b").string()});
    // A second call on an existing directory changes nothing and logs nothing.
    ModelCache::createDirectoryRobustly(folder() / "a" / "b" / "c");  // already there
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ModelCacheTest, UndersizedFilesDescribeShortCopies) {
    write("160ms-free.bin", "12345");
    write("exact.bin", "123");
    const std::vector<RemoteFile> remote{
        {"160ms/missing.bin", 10, std::nullopt}, {"160ms-free.bin", 8, std::nullopt},
        {"exact.bin", 3, std::nullopt},          {"empty.bin", 0, std::nullopt},
        {"unknown.bin", -1, std::nullopt},
    };
    // Only the 160ms/ prefix with its slash is stripped, so 160ms-free.bin keeps its name, and a
    // missing file counts as 0 bytes; exact.bin is full, empty.bin expects 0 and unknown.bin's
    // size of -1 is skipped; results keep listing order.
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder(), "160ms"),
              (std::vector<std::string>{"missing.bin (0/10 bytes)", "160ms-free.bin (5/8 bytes)"}));
}

TEST_F(ModelCacheTest, PurgeLogsOnlyWhatItDid) {
    // An absent folder is left alone and nothing is logged.
    ModelCache::purgeCorruptedCache(folder());
    EXPECT_TRUE(log.lines().empty());
    write("Encoder.mlmodelc/coremldata.bin");
    // A present folder is removed with its contents, and one success line is logged.
    ModelCache::purgeCorruptedCache(folder());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Successfully deleted corrupted cache at " + folder().string()});
}

TEST_F(ModelCacheTest, MissingFileErrorsAreRecognisedThroughNestedCauses) {
    // Throws outer with inner attached through std::throw_with_nested and returns the caught
    // result, so calls can be stacked into chains of causes.
    const auto nested = [](auto outer, std::exception_ptr inner) {
        try {
            try {
                std::rethrow_exception(inner);
            } catch (...) {
                std::throw_with_nested(outer);
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    struct Case {
        std::string name;
        std::exception_ptr error;
        bool missing;
    };
    // Not-found errors count as missing whether they come as file errors, POSIX errno or
    // std::filesystem errors; corrupt-file and access errors don't, and a not-found cause two
    // levels down still counts, so nested causes are followed.
    const std::vector<Case> cases{
        {"Cocoa 4", std::make_exception_ptr(FileError::cocoa(FileError::noSuchFile, "/x", "gone")), true},
        {"Cocoa 260", std::make_exception_ptr(FileError::cocoa(FileError::readNoSuchFile, "/x", "gone")), true},
        {"Cocoa 259", std::make_exception_ptr(FileError::cocoa(FileError::readCorruptFile, "/x", "bad")), false},
        {"POSIX 2", std::make_exception_ptr(FileError::posix(ENOENT, "/x")), true},
        {"POSIX 13", std::make_exception_ptr(FileError::posix(EACCES, "/x")), false},
        {"filesystem ENOENT",
         std::make_exception_ptr(fs::filesystem_error("gone", std::make_error_code(std::errc::no_such_file_or_directory))),
         true},
        {"nested two levels down",
         nested(std::runtime_error("outer"),
                nested(std::runtime_error("middle"), std::make_exception_ptr(FileError::posix(ENOENT, "/x")))),
         true},
        {"nested other error",
         nested(std::runtime_error("outer"), std::make_exception_ptr(std::runtime_error("inner"))), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelCache::isMissingFile(c.error), c.missing);
    }
}
