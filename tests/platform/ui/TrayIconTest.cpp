#include "platform/ui/TrayIcon.hpp"

#include <QApplication>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

using platform::ui::TrayIcon;

namespace {

QStringList messages;

void record(QtMsgType, const QMessageLogContext&, const QString& message) { messages << message; }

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
