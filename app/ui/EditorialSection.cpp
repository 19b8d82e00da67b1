/*
 * Assembles a titled page section top to bottom in one zero-margin stack: an optional rule with 18
 * points below it, then a heading, then the content and an optional footnote. With no disclosure
 * the heading is a plain title-and-caption block; with one it is a DisclosureHeading whose button
 * flips the fold. A folded section keeps only its rule and heading and deletes the content it was
 * handed.
 */
#include "app/ui/EditorialSection.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/OptionalHelp.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QVBoxLayout>

namespace quenly {

namespace {

// Screen readers get one element whose name joins the title and caption, e.g. title "Inputs" and
// caption "In order" are read as "Inputs, In order". The optional help is then applied to the
// whole block.
QWidget* plainHeading(const EditorialSection::Heading& heading) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("sectionHeading"));
    auto* stack = new QVBoxLayout(view);
    // The 10-point bottom margin matches the spacing added below an expanded disclosure heading.
    stack->setContentsMargins(0, 0, 0, 10);
    stack->setSpacing(3);
    stack->addWidget(new ThemedLabel(heading.title, TextStyle::callout, QFont::DemiBold));
    QString spoken = heading.title;
    if (heading.caption) {
        auto* caption = new ThemedLabel(*heading.caption, TextStyle::caption, QFont::Normal,
                                        ThemedLabel::systemInk(SystemColor::secondaryLabel));
        caption->setWrapping();
        stack->addWidget(caption);
        spoken += QStringLiteral(", ") + *heading.caption;
    }
    AccessibleElement::combine(*view, spoken);
    applyOptionalHelp(*view, heading.help);
    return view;
}

}  // namespace

EditorialSection::EditorialSection(const Heading& heading, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    if (heading.showsRule) {
        stack->addWidget(new RowDivider);
        stack->addSpacing(18);
    }
    // A section without a disclosure always counts as expanded.
    const bool expanded = !heading.disclosure || heading.disclosure->isExpanded;
    if (heading.disclosure) {
        auto* button = new DisclosureHeading(heading.title, heading.caption, *heading.disclosure);
        // It has the same object name as the plain heading, so a lookup by name finds either kind.
        button->setObjectName(QStringLiteral("sectionHeading"));
        stack->addWidget(button);
        if (expanded) stack->addSpacing(10);
    } else {
        stack->addWidget(plainHeading(heading));
    }
    // The folded section takes ownership of the unparented content and deletes it; the footnote is
    // skipped as well.
    if (!expanded) {
        delete content;
        return;
    }
    stack->addWidget(content);
    // The footnote sits 9 points below the content, in secondary-coloured wrapping caption text.
    if (heading.footnote) {
        stack->addSpacing(9);
        auto* footnote = new ThemedLabel(*heading.footnote, TextStyle::caption, QFont::Normal,
                                         ThemedLabel::systemInk(SystemColor::secondaryLabel));
        footnote->setObjectName(QStringLiteral("sectionFootnote"));
        footnote->setWrapping();
        stack->addWidget(footnote);
    }
}

}  // namespace quenly
