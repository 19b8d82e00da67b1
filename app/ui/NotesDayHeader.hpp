#pragma once

#include "app/DailyNoteDocument.hpp"
#include "app/NotesDayDraftEditor.hpp"
#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quenly {

class ThemedLabel;

// The heading of the day shown: its title (a field while editing), the date, note count and
// save status, the sort button and Edit or Done.
class NotesDayHeader : public QWidget {
public:
    struct Actions {
        std::function<void(std::string)> setTitle;
        std::function<void()> submitTitle;
        std::function<void()> retry;
        std::function<void()> toggleOrder;
        std::function<void()> editOrDone;
    };

    NotesDayHeader(const DailyNoteDocument& document, NotesReaderMode mode, NotesEntryOrder order,
                   const std::string& titleText, const NotesLocale& locale, Actions actions, QWidget* parent = nullptr);

    void setStatus(const NotesSaveStatus& status);

    // The title field; none while reading.
    QLineEdit* titleField() const { return titleField_; }
    QPushButton& sortButton() const { return *sort_; }
    QPushButton& editButton() const { return *edit_; }
    QLabel& statusText() const;
    QPushButton& retryButton() const { return *retry_; }

private:
    QWidget* heading(const DailyNoteDocument& document, NotesReaderMode mode, const std::string& titleText,
                     const NotesLocale& locale);
    QWidget* metadata(const DailyNoteDocument& document, const NotesLocale& locale);

    Actions actions_;
    QLineEdit* titleField_ = nullptr;
    QWidget* statusGroup_ = nullptr;
    ThemedLabel* statusText_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* sort_ = nullptr;
    QPushButton* edit_ = nullptr;
};

}  // namespace quenly
