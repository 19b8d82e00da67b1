/*
 * Builds the heading of a foldable section as one pressable button. The title always shows; the
 * caption shows only while expanded; a green check with the summary shows only while collapsed; a
 * chevron points up or down by state. Child widgets let mouse events pass through, so every press
 * and hover reaches the button, and its click calls the disclosure's toggle. The base class's
 * label painting is left empty because the laid-out children draw everything.
 */
#include "app/ui/DisclosureHeading.hpp"

#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenly {


DisclosureHeading::DisclosureHeading(const QString& title, const std::optional<QString>& caption,
                                     EditorialDisclosure disclosure, QWidget* parent)
    : PressableButton(7, QSize(), parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    // The focus margin is added on every side; horizontally the overhang is added as well, and
    // vertically 6 more.
    row->setContentsMargins(focusMargin + overhang, focusMargin + 6, focusMargin + overhang, focusMargin + 6);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new ThemedLabel(title, TextStyle::callout, QFont::DemiBold));
    // Needs both an expanded state and a given caption; a collapsed heading shows the summary
    // instead.
    if (disclosure.isExpanded && caption) {
        auto* captionLabel = new ThemedLabel(*caption, TextStyle::caption, QFont::Normal,
                                             ThemedLabel::systemInk(SystemColor::secondaryLabel));
        captionLabel->setObjectName(QStringLiteral("disclosureCaption"));
        captionLabel->setWrapping();
        texts->addWidget(captionLabel);
    }
    row->addLayout(texts, 1);
    if (!disclosure.isExpanded) {
        auto* summary = new QHBoxLayout;
        summary->setSpacing(4);
        const auto green = ThemedLabel::systemInk(SystemColor::green);
        summary->addWidget(new SymbolView("checkmark.circle.fill", 10, green));
        auto* summaryLabel = new ThemedLabel(disclosure.summary, TextStyle::caption, QFont::Normal, green);
        summaryLabel->setObjectName(QStringLiteral("disclosureSummary"));
        summary->addWidget(summaryLabel);
        row->addLayout(summary);
    }
    auto* chevron = new SymbolView(disclosure.isExpanded ? "chevron.up" : "chevron.down", 10,
                                    ThemedLabel::systemInk(SystemColor::secondaryLabel));
    chevron->setObjectName(disclosure.isExpanded ? QStringLiteral("chevronUp") : QStringLiteral("chevronDown"));
    row->addWidget(chevron, 0, Qt::AlignTop);
    // This must run after every child is added, because a child added later would still catch
    // presses and keep them from the button.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The toggle is copied into the lambda, so the disclosure argument need not outlive the
    // constructor; an empty toggle makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [toggle = disclosure.toggle] {
        if (toggle) toggle();
    });
    setAccessibleName(title);
    setAccessibleDescription(disclosure.isExpanded ? QStringLiteral("Collapse this section")
                                                   : QStringLiteral("Expand this section"));
    // The summary is exposed even while expanded, when it is not drawn.
    setProperty("accessibleValue", disclosure.summary);
}

// Both hints come from the layout, so the button's size follows its texts and chevron.
QSize DisclosureHeading::sizeHint() const { return layout()->sizeHint(); }
QSize DisclosureHeading::minimumSizeHint() const { return layout()->minimumSize(); }

// Empty because the title, summary and chevron are child widgets that draw themselves.
void DisclosureHeading::paintLabel(QPainter&, const QRectF&) {}

}  // namespace quenly
