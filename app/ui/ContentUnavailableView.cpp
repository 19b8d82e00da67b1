/*
 * Builds the placeholder as one vertical stack: a symbol, a semibold title and a wrapping
 * description sit between two equal stretches. The whole widget is then exposed to assistive
 * technology as a single element.
 */
#include "app/ui/ContentUnavailableView.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QVBoxLayout>

namespace quenly {

ContentUnavailableView::ContentUnavailableView(std::string symbol, const QString& title, const QString& description,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(8);
    // This stretch and the one added last split any spare height evenly, which keeps the three
    // parts vertically centred however tall the page is.
    stack->addStretch(1);
    auto* image = new SymbolView(std::move(symbol), 40, ThemedLabel::systemInk(SystemColor::secondaryLabel));
    stack->addWidget(image, 0, Qt::AlignHCenter);
    auto* titleLabel = new ThemedLabel(title, TextStyle::title3, QFont::DemiBold);
    titleLabel->setObjectName(QStringLiteral("unavailableTitle"));
    titleLabel->setAlignment(Qt::AlignHCenter);
    stack->addWidget(titleLabel);
    auto* descriptionLabel = new ThemedLabel(description, TextStyle::callout, QFont::Normal,
                                             ThemedLabel::systemInk(SystemColor::secondaryLabel));
    descriptionLabel->setObjectName(QStringLiteral("unavailableDescription"));
    descriptionLabel->setAlignment(Qt::AlignHCenter);
    descriptionLabel->setWrapping();
    stack->addWidget(descriptionLabel);
    stack->addStretch(1);
    // Read as one sentence, "title. description", instead of three separate labels being announced
    // one after another.
    AccessibleElement::combine(*this, title + QStringLiteral(". ") + description);
}

}  // namespace quenly
