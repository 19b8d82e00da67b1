#include "app/ui/MenuBarLabel.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QImage>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;

namespace {

// `label` laid out at `width` (at the height it asks for there) and drawn on a transparent image.
QImage drawn(ThemedLabel& label, int width) {
    label.resize(width, label.hasHeightForWidth() ? label.heightForWidth(width) : label.sizeHint().height());
    return drawnAlone(label);
}

class MenuBarLabelTest : public UiTest {};

// The kept layout draws what a plain label draws, pixel for pixel (a text too long for its label
// included), and follows the text, the width and the font.
TEST_F(MenuBarLabelTest, DrawsExactlyWhatAPlainLabelDraws) {
    struct Case {
        const char* name;
        QString text;
        bool wraps;
    };
    const std::vector<Case> cases{
        {"caption", QStringLiteral("Recent"), false},
        {"one line", QStringLiteral("Downloading the model"), true},
        {"wrapped", QStringLiteral("The speech model is unavailable. Retry it in Settings, or check the network and try "
                                   "once more later."),
         true},
    };
    for (const auto& row : cases) {
        ThemedLabel plain(row.text, TextStyle::caption, QFont::DemiBold);
        MenuBarLabel kept(row.text, TextStyle::caption, QFont::DemiBold);
        if (row.wraps) {
            plain.setWrapping();
            kept.setWrapping();
        }
        for (const int width : {292, 150, 292}) {
            EXPECT_EQ(largestChannelDifference(drawn(kept, width), drawn(plain, width)), 0) << row.name << " at " << width;
        }
        plain.setText(row.text + QStringLiteral(" again"));
        kept.setText(row.text + QStringLiteral(" again"));
        EXPECT_EQ(largestChannelDifference(drawn(kept, 292), drawn(plain, 292)), 0) << row.name << " changed";
        plain.setFont(textFont(TextStyle::callout));
        kept.setFont(textFont(TextStyle::callout));
        EXPECT_EQ(largestChannelDifference(drawn(kept, 292), drawn(plain, 292)), 0) << row.name << " in another font";
    }
}

}  // namespace
