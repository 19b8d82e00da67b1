#include "platform/ml/mil/BundleCompleteness.hpp"

#include "ProgramTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using platform::ml::mil::BundleCompleteness;

namespace {

// A bundle whose program names two records in weights/weight.bin: at 64
// (data 128..320) and at 320 (data 384..512), the file's end.
const fs::path source = programtest::bundles() / "mlp_v13.mlmodelc";

// Opening for both input and output overwrites bytes in place without truncating the file.
void overwrite(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces only the first match, and the text must contain `from`.
void replaceInProgram(const fs::path& bundle, const std::string& from, const std::string& to) {
    std::ifstream in(bundle / "model.mil");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.replace(text.find(from), from.size(), to);
    std::ofstream(bundle / "model.mil", std::ios::trunc) << text;
}

// One kind of damage: change applies it to a fresh copy of the bundle, complete is the expected
// verdict, and damaged lists the files check should name.
struct Row {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool complete;
    std::vector<std::string> damaged;  // relative to the bundle
};

}  // namespace

// Each row starts from a fresh copy of the sample bundle, damages it in one way and compares
// check's verdict and damaged list. The paths are canonicalised before comparison, so check must
// report resolved paths. Only rows that corrupt a file present inside the bundle expect it listed;
// missing files, a directory in place of a file and a path outside the bundle leave the list
// empty.
TEST(BundleCompletenessTest, ABundleIsCompleteWhenEveryFileItsProgramNamesHoldsItsRecords) {
    const std::string weights = "weights/weight.bin";
    const std::vector<Row> rows{
        {"whole", [](const fs::path&) {}, true, {}},
        {"no program", [](const fs::path& b) { fs::remove(b / "model.mil"); }, false, {}},
        {"a program that does not parse", [](const fs::path& b) { std::ofstream(b / "model.mil") << "program("; },
         false, {"model.mil"}},
        {"no coremldata.bin", [](const fs::path& b) { fs::remove(b / "coremldata.bin"); }, false, {}},
        {"no weights", [](const fs::path& b) { fs::remove_all(b / "weights"); }, false, {}},
        {"a weight file cut inside a record's header", [&](const fs::path& b) { fs::resize_file(b / weights, 350); },
         false, {weights}},
        {"a weight file cut inside a record's data", [&](const fs::path& b) { fs::resize_file(b / weights, 511); },
         false, {weights}},
        {"a record without its marker", [&](const fs::path& b) { overwrite(b / weights, 320, std::string(4, '\0')); },
         false, {weights}},
        {"a folder where the weight file belongs",
         [&](const fs::path& b) {
             fs::remove(b / weights);
             fs::create_directories(b / weights);
         },
         false, {}},
        {"a weight file outside the bundle",
         [&](const fs::path& b) {
             fs::copy_file(b / weights, b.parent_path() / "outside.bin");
             // The copied file does exist, but the path leaves the bundle through .., so the
             // bundle is still incomplete.
             replaceInProgram(b, "@model_path/weights/weight.bin", "@model_path/../outside.bin");
         },
         false, {}},
        {"a second weight file that is not there",
         [&](const fs::path& b) { replaceInProgram(b, "@model_path/weights/weight.bin", "@model_path/weights/other.bin"); },
         false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const testsupport::TemporaryFolder folder;
        const auto bundle = folder / "Model.mlmodelc";
        fs::copy(source, bundle, fs::copy_options::recursive);
        row.change(bundle);
        const auto result = BundleCompleteness::check(bundle);
        EXPECT_EQ(result.complete, row.complete);
        std::vector<fs::path> damaged;
        // fs::canonical needs the file to exist, so only files left in place can be listed.
        for (const auto& file : row.damaged) damaged.push_back(fs::canonical(bundle / file));
        EXPECT_EQ(result.damaged, damaged);
    }
    // A bundle path that does not exist is reported as incomplete.
    EXPECT_FALSE(BundleCompleteness::check(source / "missing.mlmodelc").complete);
}
