#pragma once

#include <QPlainTextEdit>

namespace quenly {

// A plain-text field whose height follows its text at the width it is given, so it never
// scrolls inside; frameless, on a transparent background.
class NotesEntryField : public QPlainTextEdit {
public:
    explicit NotesEntryField(const QString& text, QWidget* parent = nullptr);

    // The height that shows every line of the text.
    int fittingHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

}  // namespace quenly
