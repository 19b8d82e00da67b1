/*
 * Tests loading the scorer from a local bundle, from a package or from the hub, and scoring with
 * it, using bundles of the scripted "vaz" model written into the fixture's temporary folder. The
 * fixture registers the scripted factory. bundle() writes a fresh bundle on each call, numbered by
 * made_ so paths never repeat. failure() turns any std::exception into its message, or an empty
 * string when nothing is thrown, so table rows compare texts. leftovers() lists the tmp folder so
 * tests can check that no compiled copy stays behind.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsManager.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/Decision/VazS1Forms/ScriptedVazModel.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using tessaro::VazS1FormsError;
using tessaro::VazS1FormsManager;

namespace {

namespace fs = std::filesystem;

// Every load in these tests runs on the CPU only.
const auto cpu = platform::ml::MLComputeUnits::cpuOnly;

platform::net::Url fileUrl(const fs::path& path) { return *platform::net::Url::parse("file://" + path.string()); }

class VazS1FormsManagerTest : public hubtest::HubFixture {
protected:
    // registerOnce is guarded by call_once, so each fixture can call it.
    VazS1FormsManagerTest() { vaztest::ScriptedVazModel::registerOnce(); }

    // ++made_ gives distinct names on each call, for example vaz1.mlmodelc and then vaz2.mlmodelc.
    fs::path bundle(const platform::ml::ScriptedParameters& parameters = {}, const std::string& name = "vaz") {
        const auto path = temporary / "local" / (name + std::to_string(++made_) + ".mlmodelc");
        platform::ml::writeScriptedBundle(path, {"vaz", parameters});
        return path;
    }

    template <class Call> static std::string failure(Call call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }

    // Folders the package loader left in the temporary folder.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary / "tmp")) found.push_back(entry.path());
        return found;
    }

    int made_ = 0;
};

}  // namespace

TEST_F(VazS1FormsManagerTest, ModelsWithoutTheScorersFeaturesAreRefused) {
    const struct {
        platform::ml::ScriptedParameters parameters;
        std::string expected;
    } rows[] = {
        {{{"fourthInput", "1"}}, "Invalid VAZ-S1-FORMS model: Unexpected input names"},
        {{{"maskWidth", "31"}}, "Invalid VAZ-S1-FORMS model: Unexpected shape or type for option_mask"},
        {{{"logitsType", "float16"}}, "Invalid VAZ-S1-FORMS model: Unexpected shape or type for logits"},
        {{}, ""},  // a further output ("hidden") is allowed
    };
    for (const auto& row : rows) {
        // The first three rows bend the input names, the mask width or the logits type and are
        // refused at load; the default model, which has the extra "hidden" output, loads.
        EXPECT_EQ(failure([&] { VazS1FormsManager::load(fileUrl(bundle(row.parameters)), cpu); }), row.expected);
    }
}

TEST_F(VazS1FormsManagerTest, ScoresGiveOneValueEachAndTheCallersOption) {
    const auto manager = VazS1FormsManager::load(fileUrl(bundle()), cpu);
    const std::vector<std::string> options{"a much longer answer", "four", "x"};
    const auto result = manager->score("five", options);
    EXPECT_EQ(result.selectedIndex, 1);
    EXPECT_EQ(result.selectedOption, "four");
    EXPECT_EQ(result.probabilities.size(), 3u);
    EXPECT_EQ(result.rawProbabilities.size(), 3u);
    // By the scripted rule, "five" has 4 bytes, so options of 20, 4 and 1 bytes give -16, -0 and
    // -3, and option 1 wins.
    EXPECT_EQ(result.logits, (std::vector<float>{-16.0f, -0.0f, -3.0f}));
    EXPECT_FALSE(result.contextWasTruncated);

    const std::string longOption(120, 'q');
    // The context is cut from 300 to 224 bytes and the 120-byte option to 96, giving logits -221
    // and -128, so option 1 wins. selectedOption is still the caller's full 120-byte text.
    const auto cut = manager->score(std::string(300, 'c'), {"yes", longOption});
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.truncatedOptionIndices, std::vector<int>{1});
    EXPECT_EQ(cut.selectedOption, longOption);
}

TEST_F(VazS1FormsManagerTest, BadOutputsAndCancellationFailTheScore) {
    const std::vector<std::string> options{"a", "b", "c", "d"};
    const struct {
        platform::ml::ScriptedParameters parameters;
        std::string expected;
    } rows[] = {
        {{{"omitProbabilities", "1"}}, "Invalid VAZ-S1-FORMS output: probabilities must be float32 [1, 32]"},
        {{{"leak", "1"}}, "Invalid VAZ-S1-FORMS output: Padded options received probability mass"},
        {{{"nan", "1"}}, "Invalid VAZ-S1-FORMS output: Model outputs contain a nonfinite value"},
        {{{"negative", "1"}}, "Invalid VAZ-S1-FORMS output: Probabilities must be between zero and one"},
    };
    // Each model loads, because its shapes are fine, and only the score fails with the output
    // check's text; a missing probabilities output gives the shape message.
    for (const auto& row : rows) {
        const auto manager = VazS1FormsManager::load(fileUrl(bundle(row.parameters)), cpu);
        EXPECT_EQ(failure([&] { manager->score("context", options); }), row.expected);
    }
    const auto manager = VazS1FormsManager::load(fileUrl(bundle()), cpu);
    std::stop_source stop;
    // The token is stopped before score is called.
    stop.request_stop();
    EXPECT_THROW(manager->score("context", options, stop.get_token()), tessaro::CancellationError);
    // An input error still comes through after a successful load, with the option-count text.
    EXPECT_EQ(failure([&] { manager->score("context", {"one"}); }),
              "VAZ-S1-FORMS requires 2\u201332 options; received 1.");
}

TEST_F(VazS1FormsManagerTest, LocalLoadsNeedAFileUrlOfABundleOrPackage) {
    EXPECT_EQ(failure([&] { VazS1FormsManager::load(*platform::net::Url::parse("https://example.com/m.mlmodelc"), cpu); }),
              "Invalid VAZ-S1-FORMS model: A local file URL is required");
    fs::create_directories(temporary / "model.bin");
    EXPECT_EQ(failure([&] { VazS1FormsManager::load(fileUrl(temporary / "model.bin"), cpu); }),
              "Invalid VAZ-S1-FORMS model: Expected a .mlpackage or .mlmodelc URL");

    const auto spaced = temporary / "my models" / "scorer.mlpackage";
    platform::ml::writeScriptedPackage(spaced, {"vaz", {}});
    // %20 in the URL stands for the space in "my models", and the trailing slash is accepted. For
    // context "ab", "ab" scores 0 and "abcdef" scores -4, so index 0 wins.
    const auto manager = VazS1FormsManager::load(*platform::net::Url::parse("file://" + (temporary / "my%20models").string() +
                                                                            "/scorer.mlpackage/"),
                                                 cpu);
    EXPECT_EQ(manager->score("ab", {"ab", "abcdef"}).selectedIndex, 0);
    EXPECT_TRUE(leftovers().empty()) << "the compiled bundle is removed once loaded";
}

TEST_F(VazS1FormsManagerTest, PackagesWithLinksCompileFromACopyThatIsRemoved) {
    const auto package = temporary / "linked" / "scorer.mlpackage";
    platform::ml::writeScriptedPackage(package, {"vaz", {}});
    // Move the manifest out and link it back in: the package now holds a link to a file outside it.
    const auto manifest = package / "Manifest.json";
    const auto outside = temporary / "linked" / "Manifest.json";
    // Moving the manifest out and linking it back puts a link to a file outside the package inside
    // it.
    fs::rename(manifest, outside);
    fs::create_symlink(outside, manifest);
    const auto manager = VazS1FormsManager::load(fileUrl(package), cpu);
    EXPECT_EQ(manager->score("ab", {"abcdef", "ab"}).selectedIndex, 1);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::is_symlink(manifest)) << "the package itself is left as it was";
}

TEST_F(VazS1FormsManagerTest, LoadsFromTheHubAndRecoversFromABrokenCache) {
    hub.serve(testsupport::HubRepository("Norvale/vaz-s1-forms-coreml")
                  .bundle("vaz_s1_forms_fp16_options32.mlmodelc", {"vaz", {{"id", "hub"}, {"failures", "1"}}}));
    const auto cache = temporary / "cache-root";
    const auto manager = VazS1FormsManager::load(cache, cpu, nullptr, noWait());
    EXPECT_EQ(manager->score("abc", {"abc", "a"}).selectedIndex, 0);
    EXPECT_EQ(vaztest::ScriptedVazModel::loadsOf("hub"), 2);
    EXPECT_EQ(linesWith("Deleting cache and re-downloading").size(), 1u);
    EXPECT_TRUE(fs::exists(cache / "vaz-s1-forms" / "vaz_s1_forms_fp16_options32.mlmodelc"));
}
