#include "engine/ModelRegistry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Environment.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

namespace tessaro {
namespace {

using platform::foundation::ScopedEnvironment;
using platform::log::LogEntry;
using platform::log::LogType;

constexpr const char* eou = "Norvale/parakeet-realtime-eou-120m-coreml";
constexpr const char* hub = "https://huggingface.co";

class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::resetForTesting();
        platform::log::SystemLog::setCapture([this](const LogEntry& entry) {
            if (entry.category == "ModelRegistry") logs_.push_back(entry);
        });
        platform::log::StandardError::setCapture([this](std::string_view line) { console_.emplace_back(line); });
    }

    void TearDown() override {
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
        ModelRegistry::resetForTesting();
    }

    std::vector<LogEntry> logs_;
    std::vector<std::string> console_;
    // Keep the machine's own settings out of every test.
    ScopedEnvironment registry_{"REGISTRY_URL", std::nullopt};
    ScopedEnvironment modelRegistry_{"MODEL_REGISTRY_URL", std::nullopt};
    ScopedEnvironment https_{"https_proxy", std::nullopt};
    ScopedEnvironment http_{"http_proxy", std::nullopt};
};

TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
    EXPECT_EQ(ModelRegistry::baseURL(), hub);
    {
        ScopedEnvironment model("MODEL_REGISTRY_URL", "http://mirror.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://mirror.example");
        ScopedEnvironment registry("REGISTRY_URL", "");
        EXPECT_EQ(ModelRegistry::baseURL(), "");
        ModelRegistry::setBaseURL("http://custom.example/");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://custom.example/");
        EXPECT_EQ(ModelRegistry::resolveModel("Norvale/vad", "a.bin", "main").string(),
                  "http://custom.example//Norvale/vad/resolve/main/a.bin");
    }
    EXPECT_EQ(ModelRegistry::baseURL(), "http://custom.example/");
}

TEST_F(ModelRegistryTest, RepositoryOverridesMatchWholeSegmentsLongestFirst) {
    EXPECT_EQ(ModelRegistry::mapRepoPath(eou), eou);
    EXPECT_EQ(ModelRegistry::mapRevision(eou, "main"), "main");

    ModelRegistry::setRepoOverrides({{eou, "Mirror/eou"}, {std::string(eou) + "/160ms", "Other/fast"}});
    EXPECT_EQ(ModelRegistry::mapRepoPath(eou), "Mirror/eou");
    EXPECT_EQ(ModelRegistry::mapRepoPath(std::string(eou) + "/160ms"), "Other/fast");
    EXPECT_EQ(ModelRegistry::mapRepoPath(std::string(eou) + "/160ms/vocab.json"), "Other/fast/vocab.json");
    EXPECT_EQ(ModelRegistry::mapRepoPath(std::string(eou) + "/320ms"), "Mirror/eou/320ms");
    EXPECT_EQ(ModelRegistry::mapRepoPath(std::string(eou) + "-v2"), std::string(eou) + "-v2");
    EXPECT_EQ(ModelRegistry::mapRepoPath("Norvale/parakeet-realtime-eou-120m-core"),
              "Norvale/parakeet-realtime-eou-120m-core");
    EXPECT_EQ(ModelRegistry::repoOverrides().size(), 2U);

    ModelRegistry::setRevisionOverrides({{eou, "abc123"}});
    EXPECT_EQ(ModelRegistry::mapRevision(std::string(eou) + "/160ms", "main"), "abc123");
    EXPECT_EQ(ModelRegistry::mapRevision("Norvale/vad", "main"), "main");
    // The builders never apply revision overrides themselves.
    EXPECT_EQ(ModelRegistry::resolveModel(eou, "x.json", "main").string(),
              std::string(hub) + "/Mirror/eou/resolve/main/x.json");
}

TEST_F(ModelRegistryTest, FiveAddressBuilders) {
    ModelRegistry::setRepoOverrides({{"Norvale/data", "Elsewhere/data"}});
    EXPECT_EQ(ModelRegistry::resolveModel("Norvale/parakeet-tdt-0.6b-v3-coreml", "Encoder.mlmodelc", "main").string(),
              std::string(hub) + "/Norvale/parakeet-tdt-0.6b-v3-coreml/resolve/main/Encoder.mlmodelc");
    EXPECT_EQ(ModelRegistry::apiModels(eou, "tree/main/160ms").string(),
              std::string(hub) + "/api/models/" + eou + "/tree/main/160ms");
    // Dataset paths never go through the repository overrides.
    EXPECT_EQ(ModelRegistry::apiDatasets("Norvale/data", "tree/main").string(),
              std::string(hub) + "/api/datasets/Norvale/data/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("Norvale/data", "sets/a.wav", "v1").string(),
              std::string(hub) + "/datasets/Norvale/data/resolve/v1/sets/a.wav");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("Norvale/data", "main"),
              std::string(hub) + "/datasets/Norvale/data/resolve/main");
}

TEST_F(ModelRegistryTest, SegmentsAreEscapedSoNothingCanBeInjected) {
    EXPECT_EQ(ModelRegistry::resolveModel("Norvale/vad", "dir/a b?x=1#f.json", "main").string(),
              std::string(hub) + "/Norvale/vad/resolve/main/dir/a%20b%3Fx%3D1%23f.json");
    EXPECT_EQ(ModelRegistry::resolveModel("Norvale/vad", "a%20b.json", "refs/pr/1").string(),
              std::string(hub) + "/Norvale/vad/resolve/refs%2Fpr%2F1/a%20b.json");
    EXPECT_EQ(ModelRegistry::apiModels("Norvale/vad?q", "tree/main#x").string(),
              std::string(hub) + "/api/models/Norvale/vad%3Fq/tree/main%23x");
    EXPECT_EQ(ModelRegistry::resolveModel("Norvale/vad", "100%.bin", "main").string(),
              std::string(hub) + "/Norvale/vad/resolve/main/100%25.bin");
}

TEST_F(ModelRegistryTest, DotSegmentsAreRefusedWithTheRegistryError) {
    const auto refuses = [](auto build, const std::string& text) {
        try {
            build();
            ADD_FAILURE() << "accepted " << text;
        } catch (const ModelRegistryError& error) {
            EXPECT_EQ(error.text(), text);
            EXPECT_EQ(std::string(error.what()), "Invalid URL construction: " + text);
        }
    };
    refuses([] { return ModelRegistry::resolveModel("Norvale/vad", "../../secret", "main"); },
            std::string(hub) + "/Norvale/vad/resolve/main/../../secret");
    refuses([] { return ModelRegistry::resolveModel("Norvale/vad", "a.bin", ".."); },
            std::string(hub) + "/Norvale/vad/resolve/../a.bin");
    refuses([] { return ModelRegistry::resolveModel("Norvale/vad", "%2e%2E/a.bin", "main"); },
            std::string(hub) + "/Norvale/vad/resolve/main/%2e%2E/a.bin");
    refuses([] { return ModelRegistry::apiDatasets("Norvale/./x", "tree"); },
            std::string(hub) + "/api/datasets/Norvale/./x/tree");
    refuses([] { return ModelRegistry::resolveDatasetBase("Norvale/data", "."); },
            std::string(hub) + "/datasets/Norvale/data/resolve/.");
    ModelRegistry::setRepoOverrides({{"Norvale/vad", "../evil"}});
    refuses([] { return ModelRegistry::apiModels("Norvale/vad", "tree/main"); },
            std::string(hub) + "/api/models/../evil/tree/main");
}

TEST_F(ModelRegistryTest, TextThatIsNoUrlGivesInvalidUrl) {
    ModelRegistry::setBaseURL("not a url");
    try {
        ModelRegistry::apiModels("Norvale/vad", "tree/main");
        FAIL();
    } catch (const ModelRegistryError& error) {
        EXPECT_EQ(error.errorCase(), ModelRegistryError::Case::invalidURL);
        EXPECT_EQ(std::string(error.what()), "Invalid URL construction: not a url/api/models/Norvale/vad/tree/main");
    }
    EXPECT_THROW(ModelRegistry::resolveDataset("a/b", "c", "main"), ModelRegistryError);
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("a/b", "main"), "not a url/datasets/a/b/resolve/main");
}

TEST_F(ModelRegistryTest, NoProxyVariablesGiveNoSettings) {
    ScopedEnvironment upper("HTTPS_PROXY", "http://proxy.local:3128");
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    EXPECT_TRUE(logs_.empty());
}

TEST_F(ModelRegistryTest, ProxiesAreParsedAndNeverLoggedWithTheirPassword) {
    ScopedEnvironment https("https_proxy", "http://user:s3cret@proxy.local:8443");
    ScopedEnvironment http("http_proxy", "http://user:s3cret@proxy.local");
    const auto settings = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->https, (ProxyEndpoint{"proxy.local", 8443}));
    EXPECT_EQ(settings->http, std::nullopt);

    ASSERT_EQ(logs_.size(), 2U);
    EXPECT_EQ(logs_[0].type, LogType::info);
    EXPECT_EQ(logs_[0].message, "Configured HTTPS proxy: proxy.local:8443");
    EXPECT_EQ(logs_[1].type, LogType::error);
    EXPECT_EQ(logs_[1].message, "Invalid HTTP proxy URL: http://***@proxy.local");
    for (const auto& line : console_) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(ModelRegistryTest, MalformedProxyValuesAreWarnedAboutAndIgnored) {
    const struct {
        std::string value;
        std::string logged;
    } cases[] = {
        {"proxy.local:8080", "proxy.local:8080"},
        {"http://:8080", "http://:8080"},
        {"user:pa ss@proxy local:80", "***@proxy local:80"},
        {"http://user:pa ss@proxy:80/x", "http://***@proxy:80/x"},
        {"http://user:pa/ss@proxy:8080", "http://***@proxy:8080"},
        {"http://u:/p#w@proxy", "http://***@proxy"},
    };
    for (const auto& c : cases) {
        logs_.clear();
        ScopedEnvironment http("http_proxy", c.value);
        ScopedEnvironment https("https_proxy", "http://10.0.0.1:3128");
        const auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings) << c.value;
        EXPECT_EQ(settings->https, (ProxyEndpoint{"10.0.0.1", 3128}));
        EXPECT_EQ(settings->http, std::nullopt) << c.value;
        ASSERT_EQ(logs_.size(), 2U);
        EXPECT_EQ(logs_[1].message, "Invalid HTTP proxy URL: " + c.logged);
    }
}

}  // namespace
}  // namespace tessaro
