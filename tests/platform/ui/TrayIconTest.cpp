#include "platform/ui/TrayIcon.hpp"

#include "platform/ui/Appearance.hpp"

#include <QApplication>
#include <QImage>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

using platform::ui::TrayIcon;

namespace {

QStringList messages;

void record(QtMsgType, const QMessageLogContext&, const QString& message) { messages << message; }

// The colour of the icon's most opaque pixel.
QColor inkOf(const QIcon& icon) {
    const QImage image = icon.pixmap(22).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > ink.alpha()) ink = image.pixelColor(x, y);
    return ink;
}

}  // namespace

// Qt complains when an icon is shown without an image; the tray icon waits for its symbol.
TEST(TrayIconTest, TheIconIsShownOnceItHasAnImage) {
    int argc = 1;
    char name[] = "platform_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(record);

    TrayIcon icon([] {});
    EXPECT_FALSE(icon.isVisible());
    EXPECT_TRUE(icon.setSymbol("waveform.circle", QStringLiteral("Vellora: Ready")));
    EXPECT_TRUE(icon.isVisible());
    EXPECT_EQ(icon.toolTip(), QStringLiteral("Vellora: Ready"));

    qInstallMessageHandler(previous);
    EXPECT_TRUE(messages.filter(QStringLiteral("QSystemTrayIcon")).isEmpty()) << messages.join('\n').toStdString();
}

// The icon sits on the desktop's panel: the application's own Dark or Light look must not
// turn it white on a light panel (or black on a dark one).
TEST(TrayIconTest, TheIconIsDrawnInTheDesktopsTextColourWhateverTheApplicationsAppearance) {
    int argc = 1;
    char name[] = "platform_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    using Scheme = platform::ui::Appearance::Scheme;
    const QColor desktop = platform::ui::Appearance::desktopPalette().color(QPalette::WindowText);

    for (const Scheme scheme : {Scheme::dark, Scheme::light, Scheme::system}) {
        platform::ui::Appearance::apply(scheme);
        TrayIcon icon([] {});
        ASSERT_TRUE(icon.setSymbol("waveform.circle", QStringLiteral("Vellora: Ready")));
        const QColor ink = inkOf(icon.icon());
        EXPECT_GT(ink.alpha(), 200);
        EXPECT_EQ(ink.rgb(), desktop.rgb()) << "scheme " << static_cast<int>(scheme) << ": "
                                            << ink.name().toStdString() << " for " << desktop.name().toStdString();
    }
    platform::ui::Appearance::apply(Scheme::system);
}
