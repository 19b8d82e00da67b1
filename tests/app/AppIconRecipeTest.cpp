/*
 * Checks that AppIconRecipe::forPalette maps each WaveformPalette to one fixed recipe of six inks,
 * compared as a whole, and that the mono palette keeps saturation at zero in every ink.
 */
#include "app/AppIconRecipe.hpp"

#include <gtest/gtest.h>

using namespace quenly;

namespace {

// One expected case: a palette and the complete recipe that forPalette must return for it.
struct PaletteRow {
    WaveformPalette palette;
    AppIconRecipe recipe;
};

}  // namespace

TEST(AppIconRecipeTest, EachPaletteGivesItsSixInks) {
    const std::vector<PaletteRow> rows{
        {WaveformPalette::ocean,
         {{0.6, 0.58, 0.62, 1}, {0.6, 0.66, 0.42, 1}, {0.6, 0.72, 0.18, 1}, {0.54, 0.42, 1, 0.26}, {0.54, 0, 1, 1},
          {0.54, 0.3, 1, 1}}},
        {WaveformPalette::iris,
         {{0.71, 0.58, 0.62, 1}, {0.71, 0.66, 0.42, 1}, {0.71, 0.72, 0.18, 1}, {0.75, 0.42, 1, 0.26}, {0.75, 0, 1, 1},
          {0.75, 0.3, 1, 1}}},
        {WaveformPalette::mint,
         {{0.46, 0.58, 0.62, 1}, {0.46, 0.66, 0.42, 1}, {0.46, 0.72, 0.18, 1}, {0.43, 0.42, 1, 0.26}, {0.43, 0, 1, 1},
          {0.43, 0.3, 1, 1}}},
        {WaveformPalette::ember,
         {{0.995, 0.76, 0.69, 1}, {0.995, 0.78, 0.53, 1}, {0.995, 0.79, 0.32, 1}, {0.02, 0.42, 1, 0.26},
          {0.02, 0, 1, 1}, {0.02, 0.3, 1, 1}}},
        {WaveformPalette::mono,
         {{0.6, 0, 0.62, 1}, {0.6, 0, 0.42, 1}, {0.6, 0, 0.18, 1}, {0.6, 0, 1, 0.26}, {0.6, 0, 1, 1}, {0.6, 0, 1, 1}}},
    };
    for (const auto& row : rows) {
        // Streams the palette's raw value, so a failing row names the palette it came from.
        EXPECT_EQ(AppIconRecipe::forPalette(row.palette), row.recipe) << rawValue(row.palette);
    }
}

TEST(AppIconRecipeTest, MonoIsGreyThroughout) {
    const auto recipe = AppIconRecipe::forPalette(WaveformPalette::mono);
    // Lists each of the six inks by name, so every one of them is checked for zero saturation.
    for (const auto& ink : {recipe.fieldTop, recipe.fieldMiddle, recipe.fieldBottom, recipe.lift, recipe.markTop,
                            recipe.markBottom}) {
        EXPECT_EQ(ink.saturation, 0);
    }
}
