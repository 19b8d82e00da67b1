/*
 * Tests the DudevaRerComputeUnits presets, which assign a compute unit to each of seven pipeline
 * stages. It also tests their mapping from the engine-wide TtsComputeUnitPreset and their
 * field-by-field equality.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerComputeUnits.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using Units = platform::ml::MLComputeUnits;

namespace {

// Every expected list below follows this stage order: albert, postAlbert, alignment, prosody,
// noise, vocoder, tail.
std::vector<Units> fields(const DudevaRerComputeUnits& units) {
    return {units.albert, units.postAlbert, units.alignment, units.prosody, units.noise, units.vocoder, units.tail};
}

TEST(DudevaRerComputeUnitsTest, Presets) {
    const Units ane = Units::cpuAndNeuralEngine, gpu = Units::cpuAndGPU, cpu = Units::cpuOnly;
    struct Case {
        const char* name;
        const DudevaRerComputeUnits& preset;
        std::vector<Units> expected;
    };
    // The two ane-tail presets put noise and tail on the GPU or the CPU, and every other stage on
    // the neural engine.
    for (const Case& c : {Case{"allAne", DudevaRerComputeUnits::allAne, {ane, ane, ane, ane, ane, ane, ane}},
                          Case{"cpuAndGpu", DudevaRerComputeUnits::cpuAndGpu, {gpu, gpu, gpu, gpu, gpu, gpu, gpu}},
                          Case{"cpuOnly", DudevaRerComputeUnits::cpuOnly, {cpu, cpu, cpu, cpu, cpu, cpu, cpu}},
                          Case{"aneTailGpu", DudevaRerComputeUnits::aneTailGpu, {ane, ane, ane, ane, gpu, ane, gpu}},
                          Case{"aneTailCpu", DudevaRerComputeUnits::aneTailCpu, {ane, ane, ane, ane, cpu, ane, cpu}}}) {
        EXPECT_EQ(fields(c.preset), c.expected) << c.name;
        // No preset leaves any stage on Units::all.
        for (Units units : fields(c.preset)) EXPECT_NE(units, Units::all) << c.name;
    }
}

TEST(DudevaRerComputeUnitsTest, DefaultAndEngineWidePresets) {
    // The default is aneTailCpu, and the engine's default_ preset maps to it.
    EXPECT_EQ(DudevaRerComputeUnits::defaultUnits(), DudevaRerComputeUnits::aneTailCpu);
    EXPECT_EQ(DudevaRerComputeUnits::fromPreset(TtsComputeUnitPreset::default_), DudevaRerComputeUnits::defaultUnits());
    EXPECT_EQ(DudevaRerComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), DudevaRerComputeUnits::allAne);
    EXPECT_EQ(DudevaRerComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), DudevaRerComputeUnits::cpuAndGpu);
    EXPECT_EQ(DudevaRerComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), DudevaRerComputeUnits::cpuOnly);
    EXPECT_EQ(DudevaRerComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), DudevaRerComputeUnits::aneTailGpu);
}

TEST(DudevaRerComputeUnitsTest, Equality) {
    const Units ane = Units::cpuAndNeuralEngine, gpu = Units::cpuAndGPU;
    // Aggregate initialization follows the same stage order as fields().
    const DudevaRerComputeUnits built{ane, ane, ane, ane, gpu, ane, gpu};
    EXPECT_EQ(built, DudevaRerComputeUnits::aneTailGpu);
    DudevaRerComputeUnits changed = DudevaRerComputeUnits::aneTailGpu;
    // Moving noise and tail to the CPU turns a copy of aneTailGpu into a value equal to
    // aneTailCpu, so equality compares the stage fields.
    changed.noise = Units::cpuOnly;
    changed.tail = Units::cpuOnly;
    EXPECT_EQ(changed, DudevaRerComputeUnits::aneTailCpu);
    // Changing one more stage breaks the equality.
    changed.vocoder = Units::cpuOnly;
    EXPECT_NE(changed, DudevaRerComputeUnits::aneTailCpu);
}

}  // namespace
