#pragma once

#include "app/DailyNoteDocument.hpp"
#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;

namespace quenly {

class NotesEntryField;

// One note of the reader: its time beside the text, as Markdown while reading and as a
// growing field while editing. The field's text goes out through `write`.
class NotesEntryRow : public QWidget {
public:
    static constexpr int timeWidth = 58;

    NotesEntryRow(const DailyNoteEntry& entry, NotesReaderMode mode, const std::string& text,
                  const NotesLocale& locale, std::function<void(std::string)> write, QWidget* parent = nullptr);

    const DailyNoteEntry& entry() const { return entry_; }
    // The editing field; none while reading.
    NotesEntryField* field() const { return field_; }
    QLabel* note() const { return note_; }

private:
    DailyNoteEntry entry_;
    NotesEntryField* field_ = nullptr;
    QLabel* note_ = nullptr;
};

}  // namespace quenly
