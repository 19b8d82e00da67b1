/*
 * Tests OfflineDiarizerModels::load against a hub fixture that serves a repository with four model
 * bundles and a PLDA parameters JSON file, written through psiFile. The load tests check the
 * compute units given to each model, the psi values read, the default models directory, which
 * parameters file wins, and the file size limit. The PLDAParameters tests feed parsePsi malformed
 * and unusual JSON and check the error text or the values returned.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Core/PLDAParameters.hpp"
#include "engine/ModelNames.hpp"
#include "platform/foundation/Base64.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <limits>

using namespace tessaro;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::OfflineDiarizer;

// Little-endian bytes of the floats.
std::string floatBytes(const std::vector<float>& values) {
    std::string bytes;
    for (const float value : values) {
        // bit_cast yields the float's bits, and emitting the low byte first makes the output
        // little-endian on any host: 1.5f gives bytes 00 00 C0 3F.
        const auto word = std::bit_cast<std::uint32_t>(value);
        for (int k = 0; k < 4; ++k) bytes += static_cast<char>((word >> (8 * k)) & 0xff);
    }
    return bytes;
}

std::string parametersJson(const std::string& base64) {
    // The shape is always written as [3], yet psiFile({7.0f}) loads as one value, so the psi
    // length follows the decoded data rather than the shape.
    return nlohmann::json{{"tensors", {{"psi", {{"data_base64", base64}, {"shape", {3}}}}}}, {"other", 1}}.dump();
}

std::string psiFile(const std::vector<float>& values) {
    return parametersJson(platform::foundation::Base64::encode(floatBytes(values)));
}

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // Binary mode keeps the bytes exactly as given.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string failureText(const std::string& contents) {
    return offlinetest::errorText([&] { PLDAParameters::parsePsi(contents); });
}

class OfflineDiarizerModelsTest : public hubtest::HubFixture {
protected:
    // The scripted offline models are registered before any test loads a bundle.
    OfflineDiarizerModelsTest() { testsupport::registerOfflineDiarizerScriptedModels(); }

    void serveRepository() {
        testsupport::HubRepository repository(remotePath(Repo::diarizer), revision(Repo::diarizer));
        repository.bundle(std::string(names::segmentationFile), testsupport::offlineSegmentationFunction());
        repository.bundle(std::string(names::fbankFile), hubtest::plainModel());
        repository.bundle(std::string(names::embeddingFile), hubtest::plainModel());
        repository.bundle(std::string(names::pldaRhoFile), testsupport::offlinePldaRhoFunction());
        repository.file(std::string(names::pldaParameters), psiFile({0.5f, 2.0f, -1.25f}));
        hub.serve(repository);
    }
};

}  // namespace

TEST_F(OfflineDiarizerModelsTest, LoadsThreeModelsForTheUnitsThenFBankForTheCpu) {
    serveRepository();
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    hubtest::ProgressLog progress;
    const auto loaded = OfflineDiarizerModels::load(models(), configuration, progress.handler(), noWait());

    EXPECT_EQ(loaded.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(loaded.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(loaded.pldaRhoModel->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // The fbank model is loaded CPU-only whatever units the configuration asks for.
    EXPECT_EQ(loaded.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(loaded.segmentationModel->modelDescription().outputDescriptionsByName.contains("segments"));
    EXPECT_TRUE(loaded.pldaRhoModel->modelDescription().outputDescriptionsByName.contains("rho"));
    EXPECT_EQ(loaded.pldaPsi, (std::vector<double>{0.5, 2.0, -1.25}));
    EXPECT_GT(loaded.compilationDuration, 0);
    EXPECT_FALSE(progress.reports().empty());
    EXPECT_EQ(linesWith("Loading offline diarization models from " + models().string()).size(), 1u);
    const auto ready = linesWith("Offline diarization models ready (compile: ");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].find("s, computeUnits: segmentation/embedding/plda=.cpuAndGPU, fbank=.cpuOnly)"),
              std::string::npos);
    // The repository tree must be listed at the pinned revision.
    EXPECT_GT(requestCount("/api/models/" + remotePath(Repo::diarizer) + "/tree/" + revision(Repo::diarizer)), 0u);
}

TEST_F(OfflineDiarizerModelsTest, WithoutConfigurationEveryUnitIsUsed) {
    serveRepository();
    // With no configuration, the three main models get every compute unit, while fbank stays
    // CPU-only.
    const auto loaded = OfflineDiarizerModels::load(models(), std::nullopt, nullptr, noWait());
    EXPECT_EQ(loaded.segmentationModel->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(linesWith("segmentation/embedding/plda=.all, fbank=.cpuOnly)").size(), 1u);
}

TEST_F(OfflineDiarizerModelsTest, DefaultDirectoryIsTheModelsFolderItself) {
    serveRepository();
    const auto models = OfflineDiarizerModels::load(std::nullopt, std::nullopt, nullptr, noWait());
    // The default directory sits under the fixture's temporary data folder, and the hub copy of
    // the parameters lands in its speaker-diarization subfolder.
    EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory(), temporary / "data" / "Tessaro" / "Models");
    EXPECT_TRUE(fs::exists(OfflineDiarizerModels::defaultModelsDirectory() / "speaker-diarization" /
                           std::string(names::pldaParameters)));
    EXPECT_EQ(models.pldaPsi.size(), 3u);
}

TEST_F(OfflineDiarizerModelsTest, PsiCandidatesAreTriedInOrder) {
    serveRepository();
    // The hub's copy lands in "speaker-diarization/"; one at the base wins over it.
    writeFile(models() / std::string(names::pldaParameters), psiFile({7.0f}));
    EXPECT_EQ(OfflineDiarizerModels::load(models(), std::nullopt, nullptr, noWait()).pldaPsi,
              std::vector<double>{7.0});
    // Once the base file is removed, loading falls back to the hub copy and its three values.
    fs::remove(models() / std::string(names::pldaParameters));
    EXPECT_EQ(OfflineDiarizerModels::load(models(), std::nullopt, nullptr, noWait()).pldaPsi.size(), 3u);
}

TEST_F(OfflineDiarizerModelsTest, OversizedParametersFileIsRefused) {
    serveRepository();
    // A first load fetches everything, so the second load differs only by the oversized file.
    OfflineDiarizerModels::load(models(), std::nullopt, nullptr, noWait());
    const fs::path file = models() / std::string(names::pldaParameters);
    writeFile(file, "");
    // The file becomes 64 MiB plus one byte of zeros, so a refusal must come from the size check
    // rather than from parsing.
    fs::resize_file(file, (64u << 20) + 1);
    try {
        OfflineDiarizerModels::load(models(), std::nullopt, nullptr, noWait());
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.text(), "PLDA parameters file is larger than 64 MiB: " + file.string());
    }
}

TEST(PLDAParameters, MalformedFilesGiveTheirTexts) {
    // Wrong JSON structure or types all give the same decode text. Base64 that decodes to fewer
    // than four bytes gives an empty tensor. Non-finite values report their index.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[]", "Failed to decode PLDA psi parameters"},
        {R"({"tensors": []})", "Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": [1, 2]}})", "Failed to decode PLDA psi parameters"},
        {R"({"tensors": {}})", "Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {}}})", "Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {"data_base64": 12}}})", "Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {"data_base64": "QUJD="}}})", "Failed to decode PLDA psi parameters"},
        {parametersJson(""), "PLDA psi tensor is empty"},
        {parametersJson(platform::foundation::Base64::encode("abc")), "PLDA psi tensor is empty"},
        {psiFile({1.0f, std::numeric_limits<float>::infinity()}), "PLDA psi holds a non-finite value at index 1"},
        {psiFile({std::numeric_limits<float>::quiet_NaN()}), "PLDA psi holds a non-finite value at index 0"},
    };
    for (const auto& [contents, text] : cases) {
        SCOPED_TRACE(contents);
        EXPECT_EQ(failureText(contents), text);
    }
    // Invalid JSON and a number out of double range raise nlohmann's parse_error directly, not an
    // OfflineDiarizationError.
    EXPECT_THROW(PLDAParameters::parsePsi("{not json"), nlohmann::json::parse_error);
    EXPECT_THROW(PLDAParameters::parsePsi(R"({"tensors": {"psi": {"scale": 1e400}}})"), nlohmann::json::parse_error);
}

TEST(PLDAParameters, TrailingBytesAndJunkCharactersAreIgnored) {
    // Six bytes hold one value; the last two are ignored.
    const std::string six = floatBytes({1.5f}) + "xy";
    EXPECT_EQ(PLDAParameters::parsePsi(parametersJson(platform::foundation::Base64::encode(six))),
              std::vector<double>{1.5});
    std::string broken = platform::foundation::Base64::encode(floatBytes({0.25f, -3.0f}));
    // A newline and " *" inserted into the base64 text are skipped while decoding, so the two
    // values still come out.
    broken.insert(4, "\n");
    broken.insert(2, " *");
    EXPECT_EQ(PLDAParameters::parsePsi(parametersJson(broken)), (std::vector<double>{0.25, -3.0}));
}
