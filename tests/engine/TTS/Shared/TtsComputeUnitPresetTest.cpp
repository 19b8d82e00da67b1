/*
 * Pins the compute-unit presets' names and unit mapping. Each preset has a raw name and a
 * command-line name that both parse back to it, and command-line parsing also takes aliases.
 * uniformUnits gives one unit set for the single-unit presets and none for default and aneTailGpu.
 */
#include "engine/TTS/Shared/TtsComputeUnitPreset.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using platform::ml::MLComputeUnits;
using tessaro::TtsComputeUnitPreset;
using Preset = TtsComputeUnitPreset;

TEST(TtsComputeUnitPresetTest, CommandLineNames) {
    // Case is ignored, and hyphen-less spellings such as cpuandgpu and CpuOnly are taken, but
    // allAne is not. Aliases include ANE, neural-engine, GPU, cpu and M5, while a leading space or
    // an empty name gives nullopt.
    const std::pair<std::string, std::optional<Preset>> cases[] = {
        {"default", Preset::default_},      {"all-ane", Preset::allAne},         {"ANE", Preset::allAne},
        {"neural-engine", Preset::allAne},  {"cpu-and-gpu", Preset::cpuAndGpu},  {"cpuandgpu", Preset::cpuAndGpu},
        {"GPU", Preset::cpuAndGpu},         {"cpu-only", Preset::cpuOnly},       {"cpu", Preset::cpuOnly},
        {"CpuOnly", Preset::cpuOnly},       {"ane-tail-gpu", Preset::aneTailGpu}, {"anetailgpu", Preset::aneTailGpu},
        {"M5", Preset::aneTailGpu},         {" cpu", std::nullopt},               {"allAne", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, preset] : cases) EXPECT_EQ(tessaro::ttsComputeUnitPresetFromCliValue(name), preset) << name;
}

TEST(TtsComputeUnitPresetTest, NamesBothWays) {
    const std::string_view raw[] = {"default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu"};
    const std::string_view cli[] = {"default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu"};
    // The raw and cli arrays must stay in the order of allTtsComputeUnitPresets, since each index
    // pairs a preset with its names.
    for (std::size_t index = 0; index < tessaro::allTtsComputeUnitPresets.size(); ++index) {
        const auto preset = tessaro::allTtsComputeUnitPresets[index];
        EXPECT_EQ(tessaro::rawValue(preset), raw[index]);
        EXPECT_EQ(tessaro::cliValue(preset), cli[index]);
        EXPECT_EQ(tessaro::ttsComputeUnitPresetFromRawValue(raw[index]), preset);
        EXPECT_EQ(tessaro::ttsComputeUnitPresetFromCliValue(cli[index]), preset);
    }
    // Raw names match exactly, so neither the lowercase nor the hyphenated spelling parses.
    EXPECT_EQ(tessaro::ttsComputeUnitPresetFromRawValue("allane"), std::nullopt);
    EXPECT_EQ(tessaro::ttsComputeUnitPresetFromRawValue("all-ane"), std::nullopt);
}

TEST(TtsComputeUnitPresetTest, UniformUnits) {
    EXPECT_EQ(tessaro::uniformUnits(Preset::default_), std::nullopt);
    EXPECT_EQ(tessaro::uniformUnits(Preset::allAne), MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(tessaro::uniformUnits(Preset::cpuAndGpu), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(tessaro::uniformUnits(Preset::cpuOnly), MLComputeUnits::cpuOnly);
    EXPECT_EQ(tessaro::uniformUnits(Preset::aneTailGpu), std::nullopt);
}
