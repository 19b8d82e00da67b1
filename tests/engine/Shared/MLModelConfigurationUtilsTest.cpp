/*
 * Checks the default model configuration and where the default models folder is placed. That
 * folder sits under `XDG_DATA_HOME`, or under `HOME/.local/share` when that variable is unset,
 * with an optional subfolder given by name or by `Repo`.
 */
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using platform::foundation::ScopedEnvironment;
using platform::ml::MLComputeUnits;

TEST(MLModelConfigurationUtilsTest, DefaultConfigurationAllowsLowPrecision) {
    auto configuration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(platform::ml::computeUnitsName(configuration.computeUnits), "cpuAndNeuralEngine");
}

TEST(MLModelConfigurationUtilsTest, ModelsFolderUnderTheDataHome) {
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/data/user");
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/data/user/Tessaro/Models");
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory("parakeet-tdt-0.6b-v3-coreml"),
                  "/data/user/Tessaro/Models/parakeet-tdt-0.6b-v3-coreml");
        // A `Repo` value resolves to the same path as passing its `folderName` string.
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3),
                  "/data/user/Tessaro/Models/" + folderName(Repo::parakeetV3));
    }
    ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    ScopedEnvironment home("HOME", "/home/someone");
    // With no data home set, the path falls back to `HOME` plus `.local/share`.
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/home/someone/.local/share/Tessaro/Models");
}
