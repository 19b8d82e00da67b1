#pragma once

#include "app/DailyNoteGrouping.hpp"
#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"

#include <QWidget>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace quenly {

class NotesEntryRow;

// One time section of the reader: its start time beside a rule, then its notes in order. The
// notes are built on request, a few at a time, so that a long day paints before all exist.
class NotesSectionView : public QWidget {
public:
    using EntryText = std::function<std::string(const DailyNoteEntry&)>;
    using EntryWrite = std::function<void(std::string, const DailyNoteEntry&)>;

    NotesSectionView(DailyNoteSection section, NotesReaderMode mode, const NotesLocale& locale, EntryText text,
                     EntryWrite write, QWidget* parent = nullptr);

    // Builds up to `count` more notes after those built; the number built.
    std::size_t buildRows(std::size_t count);
    bool isComplete() const { return rows_.size() == section_.entries.size(); }
    const std::vector<NotesEntryRow*>& rows() const { return rows_; }

private:
    DailyNoteSection section_;
    NotesReaderMode mode_;
    NotesLocale locale_;
    EntryText text_;
    EntryWrite write_;
    QVBoxLayout* column_;
    std::vector<NotesEntryRow*> rows_;
};

}  // namespace quenly
