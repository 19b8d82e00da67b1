/*
 * Builds one section of the reader. The constructor lays out a heading of the section's start time
 * beside a stretching rule. `buildRows` then appends entry rows below the heading in order. Each
 * row is fed its text by `text_` and writes back through `write_` together with its entry.
 */
#include "app/ui/NotesSectionView.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/NotesEntryRow.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quenly {

NotesSectionView::NotesSectionView(DailyNoteSection section, NotesReaderMode mode, const NotesLocale& locale,
                                   EntryText text, EntryWrite write, QWidget* parent)
    : QWidget(parent),
      section_(std::move(section)),
      mode_(mode),
      locale_(locale),
      text_(std::move(text)),
      write_(std::move(write)),
      column_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("notesSection.") + qtText(section_.id.string()));
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    auto* heading = new QWidget;
    heading->setObjectName(QStringLiteral("notesSectionHeading"));
    AccessibleElement::combine(*heading, qtText(NotesPresentation::sectionAccessibilityLabel(section_, locale_)));
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(8);
    headingRow->addWidget(new ThemedLabel(qtText(locale_.time(section_.startedAt)), TextStyle::caption, QFont::DemiBold,
                                          ThemedLabel::accentInk()));
    auto* rule = new RowDivider;
    rule->setObjectName(QStringLiteral("notesSectionRule"));
    // Stretch 1 lets the rule take the width the time label leaves.
    headingRow->addWidget(rule, 1, Qt::AlignVCenter);
    column_->addWidget(heading);
}

std::size_t NotesSectionView::buildRows(std::size_t count) {
    // Example: 5 entries, 3 built and a count of 8 give an end of 5 and 2 rows built. A complete
    // section builds 0 and leaves the geometry alone.
    const std::size_t end = std::min(section_.entries.size(), rows_.size() + count);
    const std::size_t built = end - rows_.size();
    while (rows_.size() < end) {
        const DailyNoteEntry& entry = section_.entries[rows_.size()];
        auto* row = new NotesEntryRow(entry, mode_, text_(entry), locale_,
                                      [write = write_, entry](std::string value) { write(std::move(value), entry); });
        rows_.push_back(row);
        column_->addWidget(row);
    }
    // The reader measures what it built before the section is laid out.
    if (built > 0) updateGeometry();
    return built;
}

}  // namespace quenly
