/*
 * Builds a page header as a zero-margin vertical stack of a title label over a wrapping secondary
 * subtitle, and presents both to accessibility as one element.
 */
#include "app/ui/PageHeader.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QVBoxLayout>

namespace quenly {

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    auto* titleLabel = new ThemedLabel(title, TextStyle::title, QFont::DemiBold);
    titleLabel->setObjectName(QStringLiteral("pageTitle"));
    auto* subtitleLabel = new ThemedLabel(subtitle, TextStyle::callout, QFont::Normal,
                                          ThemedLabel::systemInk(SystemColor::secondaryLabel));
    subtitleLabel->setObjectName(QStringLiteral("pageSubtitle"));
    subtitleLabel->setWrapping();
    stack->addWidget(titleLabel);
    stack->addWidget(subtitleLabel);
    // Joined with a comma, so a title "Sounds" and a subtitle "Pick one" read as "Sounds, Pick
    // one".
    AccessibleElement::combine(*this, title + QStringLiteral(", ") + subtitle);
}

}  // namespace quenly
