/*
 * Builds one note's row: a fixed-width time label, hidden from assistive technology, followed by
 * the note. While reading, the note is a selectable rich-text label rendered from inline Markdown,
 * with the accent colour passed in for links. While editing, it is an auto-sizing
 * `NotesEntryField` with a focus border. In that mode every text change passes the field's whole
 * plain text to `write`.
 */
#include "app/ui/NotesEntryRow.hpp"

#include "app/NotesMarkdown.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/NotesEditorFieldBorder.hpp"
#include "app/ui/NotesEntryField.hpp"
#include "app/ui/NotesNoteLabel.hpp"
#include "app/ui/NotesRichText.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemeInk.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>

namespace quenly {

namespace {

// The note as read: inline Markdown, selectable; only web and mail links open.
QLabel* readingNote(const DailyNoteEntry& entry, const NotesLocale& locale) {
    auto* note = new NotesNoteLabel;
    note->setFont(textFont(TextStyle::callout));
    note->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Qt does not open links itself, so the handler below can refuse any link that is not
    // openable.
    note->setOpenExternalLinks(false);
    note->setContentsMargins(6, 3, 6, 3);
    note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    note->setAccessibleName(qtText(NotesPresentation::entryAccessibilityLabel(entry, locale)));
    // The Markdown is parsed once; `render` holds its own copy of the runs.
    const auto runs = NotesMarkdown::attributed(entry.text);
    const auto render = [note, runs] {
        note->setRichText(notesRichText(runs, ThemeEnvironment::of(note).accentForeground()));
    };
    // The note's text colour follows the theme's label colour.
    followThemeInk(*note, QPalette::WindowText, [](const MainWindowTheme& theme) { return theme.labelColor(); });
    render();
    QObject::connect(note, &QLabel::linkActivated, note, [](const QString& link) {
        if (NotesMarkdown::isOpenableLink(link.toStdString())) QDesktopServices::openUrl(QUrl(link));
    });
    return note;
}

}  // namespace

NotesEntryRow::NotesEntryRow(const DailyNoteEntry& entry, NotesReaderMode mode, const std::string& text,
                             const NotesLocale& locale, std::function<void(std::string)> write, QWidget* parent)
    : QWidget(parent), entry_(entry) {
    // The object name includes the entry's id, so each row can be found by its entry.
    setObjectName(QStringLiteral("notesEntry.") + qtText(entry.id.string()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* time = new ThemedLabel(qtText(locale.time(entry.createdAt)), TextStyle::caption, QFont::Normal,
                                 ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    time->setFixedWidth(timeWidth);
    time->setObjectName(QStringLiteral("notesEntryTime"));
    AccessibleElement::hide(*time);
    // Pushes the time 5 points down within its fixed-width column.
    time->setContentsMargins(0, 5, 0, 0);
    row->addWidget(time, 0, Qt::AlignTop);
    if (mode == NotesReaderMode::reading) {
        note_ = readingNote(entry, locale);
        row->addWidget(note_, 1, Qt::AlignTop);
        // In reading mode no field is built, and `write` is never connected.
        return;
    }
    // The field starts from `text`, which is passed separately from the entry.
    field_ = new NotesEntryField(qtText(text));
    field_->setObjectName(QStringLiteral("notesEntryField"));
    field_->setFont(textFont(TextStyle::callout));
    field_->setContentsMargins(6, 3, 6, 3);
    const QString title = qtText(NotesPresentation::entryFieldTitle(entry, locale));
    // The entry's field title serves both as the placeholder and as the accessible name.
    field_->setPlaceholderText(title);
    field_->setAccessibleName(title);
    new NotesEditorFieldBorder(*field_);
    // Connected after the text is set in the field's constructor, so the initial text does not
    // call `write`.
    QObject::connect(field_, &QPlainTextEdit::textChanged, field_,
                     [field = field_, write = std::move(write)] { write(field->toPlainText().toStdString()); });
    row->addWidget(field_, 1, Qt::AlignTop);
}

}  // namespace quenly
