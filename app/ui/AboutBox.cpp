/*
 * Builds the About message box with the application's icon at 64 pixels, a rich-text description,
 * and the version HTML-escaped so it cannot break the markup.
 */
#include "app/ui/AboutBox.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QMessageBox>

#include <algorithm>

namespace quenly {

QMessageBox* AboutBox::make(QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About Vellora"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64));
    box->setTextFormat(Qt::RichText);
    box->setText(QStringLiteral("<b>Vellora</b>"));
    box->setInformativeText(
        QStringLiteral("Dictation that runs on this computer: press the trigger key, speak, and Vellora types your "
                       "words where you were typing. Your speech is transcribed on this computer.<br><br>Version %1")
            .arg(QApplication::applicationVersion().toHtmlEscaped()));
    box->setStandardButtons(QMessageBox::Ok);
    // Window managers cut a title wider than the window.
    const int titleRoom = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + 160;
    // The informative label's minimum width is the title's text width plus 160 pixels, but never
    // less than 320. For example, a 100-pixel title gives 320 and a 200-pixel title gives 360.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: %1px; }").arg(std::max(titleRoom, 320)));
    return box;
}

}  // namespace quenly
