#pragma once

#include "app/DailyNoteGrouping.hpp"
#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace quenly {

class NotesEntryRow;

// One time section of the reader: its start time beside a rule, then its notes in order.
class NotesSectionView : public QWidget {
public:
    using EntryText = std::function<std::string(const DailyNoteEntry&)>;
    using EntryWrite = std::function<void(std::string, const DailyNoteEntry&)>;

    NotesSectionView(const DailyNoteSection& section, NotesReaderMode mode, const NotesLocale& locale,
                     const EntryText& text, const EntryWrite& write, QWidget* parent = nullptr);

    const std::vector<NotesEntryRow*>& rows() const { return rows_; }

private:
    std::vector<NotesEntryRow*> rows_;
};

}  // namespace quenly
