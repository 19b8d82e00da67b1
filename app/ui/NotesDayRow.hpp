#pragma once

#include "app/DailyNoteDocument.hpp"
#include "app/NotesPresentation.hpp"
#include "app/ui/PressableButton.hpp"

#include <functional>

namespace quenly {

// A day of the notes tree, indented under its month: "Today" or the short weekday and day,
// and the note count; the up and down arrows move through the visible days.
class NotesDayRow : public PressableButton {
public:
    static constexpr int height = 26;

    NotesDayRow(const DailyNoteDocument& document, bool isSelected, const NotesLocale& locale,
                std::function<void()> select, std::function<void(int)> move, QWidget* parent = nullptr);

    const std::string& dayID() const { return dayID_; }

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string dayID_;
    QString title_;
    QString count_;
    std::function<void(int)> move_;
};

}  // namespace quenly
