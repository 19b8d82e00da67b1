#include "app/ui/NotesSectionView.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/NotesEntryRow.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenly {

NotesSectionView::NotesSectionView(const DailyNoteSection& section, NotesReaderMode mode, const NotesLocale& locale,
                                   const EntryText& text, const EntryWrite& write, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("notesSection.") + qtText(section.id.string()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* heading = new QWidget;
    heading->setObjectName(QStringLiteral("notesSectionHeading"));
    AccessibleElement::combine(*heading, qtText(NotesPresentation::sectionAccessibilityLabel(section, locale)));
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(8);
    headingRow->addWidget(new ThemedLabel(qtText(locale.time(section.startedAt)), TextStyle::caption, QFont::DemiBold,
                                          ThemedLabel::accentInk()));
    auto* rule = new RowDivider;
    rule->setObjectName(QStringLiteral("notesSectionRule"));
    headingRow->addWidget(rule, 1, Qt::AlignVCenter);
    column->addWidget(heading);
    for (const auto& entry : section.entries) {
        auto* row = new NotesEntryRow(entry, mode, text(entry), locale,
                                      [write, entry](std::string value) { write(std::move(value), entry); });
        rows_.push_back(row);
        column->addWidget(row);
    }
}

}  // namespace quenly
