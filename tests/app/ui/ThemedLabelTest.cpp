#include "app/ui/ThemedLabel.hpp"

#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemeInk.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace quenly {
namespace {

class ThemedLabelTest : public testing::UiTest {};

// Every width a layout may ask about, asked twice in another order so that remembered
// answers are checked as well as measured ones.
void expectSameHeights(const ThemedLabel& label, const QLabel& reference, const char* step) {
    const std::vector<int> widths{0, 1, 30, 86, 121, 150, 250, 497, 2000, QWIDGETSIZE_MAX};
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const int width = widths[round == 0 ? i : widths.size() - 1 - i];
            EXPECT_EQ(label.heightForWidth(width), reference.heightForWidth(width)) << step << " at " << width;
        }
    }
}

// A wrapping label answers heights as Qt's own label does, through every change a height
// depends on: the text (short, wrapping, with line breaks, empty), the font, the margins,
// the indent, the alignment, wrapping itself and a minimum size.
TEST_F(ThemedLabelTest, AWrappingLabelMeasuresAsQtsLabelThroughEveryChange) {
    ThemedLabel label(QStringLiteral("Across 548 transcriptions"), TextStyle::caption);
    label.setWrapping();
    QLabel reference(label.text());
    reference.setFont(label.font());
    reference.setWordWrap(true);
    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> steps{
        {"as made", [](QLabel&) {}},
        {"a new count", [](QLabel& l) { l.setText(QStringLiteral("Across 549 transcriptions")); }},
        {"a wrapping text",
         [](QLabel& l) {
             l.setText(QStringLiteral("Vellora could not read its saved word totals this time, so these figures "
                                      "cover only the dictation still in History."));
         }},
        {"line breaks", [](QLabel& l) { l.setText(QStringLiteral("First line\nsecond, longer line\nthird")); }},
        {"empty", [](QLabel& l) { l.setText(QString()); }},
        {"text again", [](QLabel& l) { l.setText(QStringLiteral("This week, across 76 transcriptions")); }},
        {"a larger font", [](QLabel& l) { l.setFont(textFont(TextStyle::title)); }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(7, 3, 11, 5); }},
        {"a margin", [](QLabel& l) { l.setMargin(4); }},
        {"an indent", [](QLabel& l) { l.setIndent(9); }},
        {"aligned right and bottom", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); }},
        {"a minimum size", [](QLabel& l) { l.setMinimumSize(40, 60); }},
        {"a short text within it", [](QLabel& l) { l.setText(QStringLiteral("Across 2")); }},
        {"a taller minimum", [](QLabel& l) { l.setMinimumSize(40, 90); }},
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
    };
    for (const auto& [step, change] : steps) {
        change(label);
        change(reference);
        expectSameHeights(label, reference, step);
    }
}

// Pages are built apart from their window and laid out there, which polishes their labels in
// the default theme; joining a light window changes their ancestors, not their parents.
TEST_F(ThemedLabelTest, ALabelPolishedApartFromItsWindowTakesTheWindowsThemeWhenShownThere) {
    const MainWindowTheme light{WaveformPalette::ember, ColorScheme::light};
    ASSERT_NE(light.color(SystemColor::secondaryLabel), MainWindowTheme{}.color(SystemColor::secondaryLabel));
    QWidget window;
    ThemeEnvironment::set(&window, light);
    new QVBoxLayout(&window);
    auto* page = new QWidget;
    auto* rows = new QVBoxLayout(page);
    auto* label = new ThemedLabel(QStringLiteral("12 words"), TextStyle::caption, QFont::Normal,
                                  ThemedLabel::systemInk(SystemColor::secondaryLabel));
    rows->addWidget(label);
    auto* background = new QLabel(QStringLiteral("3 min"));
    followThemeInk(*background, QPalette::WindowText,
                   [](const MainWindowTheme& theme) { return theme.color(SystemColor::secondaryLabel); });
    rows->addWidget(background);
    page->ensurePolished();
    label->ensurePolished();
    background->ensurePolished();
    window.layout()->addWidget(page);
    window.show();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), light.color(SystemColor::secondaryLabel));
    EXPECT_EQ(background->palette().color(QPalette::WindowText), light.color(SystemColor::secondaryLabel));
}

}  // namespace
}  // namespace quenly
