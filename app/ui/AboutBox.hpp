#pragma once

class QMessageBox;
class QWidget;

namespace quenly {

// The About box: the application's icon, name, what it is and its version, under a title
// that the box is wide enough to show.
class AboutBox {
public:
    // Deletes itself when closed; the caller opens it.
    static QMessageBox* make(QWidget* parent);
};

}  // namespace quenly
