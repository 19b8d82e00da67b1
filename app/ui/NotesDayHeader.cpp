/*
 * Builds a day's heading once, from its document, mode and order. On the left is a column with the
 * title above a line of date, count and save status; the title is a label while reading and a line
 * edit while editing. On the right are the sort button and Edit or Done. None of the controls acts
 * by itself: each forwards to a callback in `Actions`. `metadata` builds the status widgets and
 * ends by calling `setStatus` with idle. `setStatus` relies on those widgets existing, and it can
 * be called again at any time afterwards. `titleField_` stays null in reading mode.
 */
#include "app/ui/NotesDayHeader.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/NotesEditorFieldBorder.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemeInk.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenly {

namespace {

// The same text serves as the field's tooltip and as its accessible description.
const QString titleHelp = QStringLiteral("Clear the title to go back to the date.");

// A middle dot hidden from assistive technology. A new one is made for each call, because each is
// placed in a different layout.
ThemedLabel* separator() {
    auto* dot = new ThemedLabel(QStringLiteral("\u00B7"), TextStyle::caption, QFont::Normal,
                                ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    dot->setObjectName(QStringLiteral("notesSeparator"));
    AccessibleElement::hide(*dot);
    return dot;
}

QPushButton* smallButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFont(textFont(TextStyle::caption));
    // Reached by the keyboard; a click leaves the focus in the field being edited.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

NotesDayHeader::NotesDayHeader(const DailyNoteDocument& document, NotesReaderMode mode, NotesEntryOrder order,
                               const std::string& titleText, const NotesLocale& locale, Actions actions,
                               QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("notesDayHeader"));
    // The widgets below are created without a parent; the layouts adopt them into this header.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("notesHeading"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(heading(document, mode, titleText, locale));
    column->addWidget(metadata(document, locale));
    // While reading, the block speaks as one sentence; while editing its parts stay reachable.
    if (mode == NotesReaderMode::reading) {
        AccessibleElement::combine(*block, qtText(NotesPresentation::dayAccessibilityLabel(document, locale)));
    }
    row->addWidget(block, 1, Qt::AlignTop);

    sort_ = smallButton(qtText(NotesPresentation::sortTitle(order)));
    sort_->setObjectName(QStringLiteral("notesSort"));
    // The arrow points up for newest-first and down otherwise. It is tinted with the secondary
    // label colour as resolved at construction.
    sort_->setIcon(platform::ui::SymbolImage::icon(order == NotesEntryOrder::newestFirst ? "arrow.up" : "arrow.down",
                                                   ThemeEnvironment::of(this).secondaryLabelColor()));
    sort_->setToolTip(qtText(NotesPresentation::sortToolTip(order)));
    sort_->setAccessibleName(qtText(NotesPresentation::sortAccessibilityLabel(order)));
    connect(sort_, &QPushButton::clicked, this, [this] { actions_.toggleOrder(); });
    row->addWidget(sort_, 0, Qt::AlignTop);

    // The button's title depends on the mode: Done while editing and Edit while reading.
    edit_ = smallButton(mode == NotesReaderMode::editing ? QStringLiteral("Done") : QStringLiteral("Edit"));
    edit_->setObjectName(QStringLiteral("notesEdit"));
    edit_->setAccessibleName(qtText(NotesPresentation::editAccessibilityLabel(document, mode, locale)));
    connect(edit_, &QPushButton::clicked, this, [this] { actions_.editOrDone(); });
    row->addWidget(edit_, 0, Qt::AlignTop);
}

QWidget* NotesDayHeader::heading(const DailyNoteDocument& document, NotesReaderMode mode,
                                 const std::string& titleText, const NotesLocale& locale) {
    if (mode == NotesReaderMode::reading) {
        auto* title = new ThemedLabel(qtText(NotesPresentation::dayTitle(document, locale)), TextStyle::title3,
                                      QFont::DemiBold);
        title->setObjectName(QStringLiteral("notesTitle"));
        title->setContentsMargins(6, 3, 6, 3);
        return title;
    }
    // The field starts with `titleText` rather than the document's title. Its placeholder is the
    // weekday, which shows whenever the field is empty.
    titleField_ = new QLineEdit(qtText(titleText));
    titleField_->setObjectName(QStringLiteral("notesTitleField"));
    titleField_->setFrame(false);
    titleField_->setFont(textFont(TextStyle::title3, QFont::DemiBold));
    titleField_->setPlaceholderText(qtText(locale.weekday(document.date)));
    titleField_->setTextMargins(6, 3, 6, 3);
    // A transparent base lets the heading's background show through the field.
    QPalette colors = titleField_->palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    titleField_->setPalette(colors);
    titleField_->setToolTip(titleHelp);
    titleField_->setAccessibleName(QStringLiteral("Day title"));
    titleField_->setAccessibleDescription(titleHelp);
    // The border overlay is parented to the field, so it lives and dies with the field.
    new NotesEditorFieldBorder(*titleField_);
    // `textEdited` fires only for the user's edits, not when the text is set in code. Only the
    // user's typing therefore reaches `setTitle`.
    connect(titleField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { actions_.setTitle(text.toStdString()); });
    // Return submits the title through its own callback, separate from the per-keystroke
    // `setTitle`.
    connect(titleField_, &QLineEdit::returnPressed, this, [this] { actions_.submitTitle(); });
    return titleField_;
}

QWidget* NotesDayHeader::metadata(const DailyNoteDocument& document, const NotesLocale& locale) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("notesMetadata"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(6);
    const std::string date = locale.date(document.date);
    const std::string count = NotesPresentation::noteCount(document.entries.size(), locale);
    auto* dateAndCount = new QWidget;
    // Date and count are combined into one accessible element that reads "date, count", while the
    // two labels and the dot are drawn separately.
    AccessibleElement::combine(*dateAndCount, qtText(date + ", " + count));
    auto* facts = new QHBoxLayout(dateAndCount);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(6);
    const auto secondary = ThemedLabel::systemInk(SystemColor::secondaryLabel);
    auto* dateText = new ThemedLabel(qtText(date), TextStyle::caption, QFont::Normal, secondary);
    dateText->setObjectName(QStringLiteral("notesDate"));
    facts->addWidget(dateText);
    facts->addWidget(separator());
    auto* countText = new ThemedLabel(qtText(count), TextStyle::caption, QFont::Normal, secondary);
    countText->setObjectName(QStringLiteral("notesCount"));
    facts->addWidget(countText);
    row->addWidget(dateAndCount);

    // The status group holds its own leading dot, so hiding the group when idle also removes the
    // separator.
    statusGroup_ = new QWidget;
    statusGroup_->setObjectName(QStringLiteral("notesStatus"));
    auto* status = new QHBoxLayout(statusGroup_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    status->addWidget(separator());
    statusText_ = new ThemedLabel(QString(), TextStyle::caption, QFont::Normal, secondary);
    statusText_->setObjectName(QStringLiteral("notesStatusText"));
    status->addWidget(statusText_);
    retry_ = new QPushButton(QStringLiteral("Retry"));
    retry_->setObjectName(QStringLiteral("notesRetry"));
    retry_->setFlat(true);
    retry_->setFont(textFont(TextStyle::caption));
    retry_->setCursor(Qt::PointingHandCursor);
    retry_->setFocusPolicy(Qt::TabFocus);
    // The Retry text takes the theme's accent foreground and follows later theme changes.
    followThemeInk(*retry_, QPalette::ButtonText, [](const MainWindowTheme& theme) { return theme.accentForeground(); });
    connect(retry_, &QPushButton::clicked, this, [this] { actions_.retry(); });
    status->addWidget(retry_);
    row->addWidget(statusGroup_);
    row->addStretch(1);
    // Starts idle, which hides the whole status group until a save is under way.
    setStatus(NotesSaveStatus::idle());
    return line;
}

QLabel& NotesDayHeader::statusText() const { return *statusText_; }

void NotesDayHeader::setStatus(const NotesSaveStatus& status) {
    using Kind = NotesSaveStatus::Kind;
    // The group shows in every state except idle, and Retry only when saving failed.
    statusGroup_->setVisible(status.kind != Kind::idle);
    retry_->setVisible(status.kind == Kind::failed);
    ThemedLabel* text = statusText_;
    switch (status.kind) {
        case Kind::idle:
            text->setText(QString());
            break;
        case Kind::saving:
            text->setText(QStringLiteral("Saving\u2026"));
            break;
        case Kind::saved:
            text->setText(QStringLiteral("Saved"));
            break;
        case Kind::failed:
            text->setText(QStringLiteral("Couldn't save"));
            break;
    }
    // Failure text is red; every other state uses the secondary label colour.
    text->setInk(status.kind == Kind::failed ? ThemedLabel::systemInk(SystemColor::red)
                                             : ThemedLabel::systemInk(SystemColor::secondaryLabel));
    // The failure reason is shown only as a tooltip; other states clear it.
    text->setToolTip(status.kind == Kind::failed ? qtText(status.reason) : QString());
    const auto label = NotesPresentation::saveStatusAccessibilityLabel(status);
    // When the presentation gives no accessible label, the visible text is used instead. For idle,
    // that text is empty.
    text->setAccessibleName(label ? qtText(*label) : text->text());
}

}  // namespace quenly
