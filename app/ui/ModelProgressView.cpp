/*
 * Shows a speech model's preparation in one row: a progress bar and its percentage when both a
 * fraction and a percentage are known, otherwise an expanding spacer and a spinner. setStatus
 * switches between the two by visibility alone and puts the accessible name, description and value
 * on the view itself, so the row is read as one element.
 */
#include "app/ui/ModelProgressView.hpp"

#include "app/ui/LinearProgressBar.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/SmallSpinner.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>

namespace quenly {

ModelProgressView::ModelProgressView(const ModelStatus& status, QWidget* parent)
    : QWidget(parent),
      row_(new QHBoxLayout(this)),
      bar_(new LinearProgressBar),
      percentage_(new ThemedLabel(QString(), TextStyle::caption, QFont::Normal,
                                  ThemedLabel::systemInk(SystemColor::secondaryLabel))),
      spring_(new QWidget),
      spinner_(new SmallSpinner) {
    setObjectName(QStringLiteral("modelProgress"));
    setFixedWidth(frameWidth);
    bar_->setObjectName(QStringLiteral("modelProgressBar"));
    percentage_->setObjectName(QStringLiteral("modelPercentage"));
    spinner_->setObjectName(QStringLiteral("modelSpinner"));
    spring_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    // The bar and the spring both stretch with factor 1, and only one of them is visible at a
    // time, so whichever is shown takes the free width.
    row_->addWidget(bar_, 1);
    row_->addWidget(percentage_);
    row_->addWidget(spring_, 1);
    row_->addWidget(spinner_);
    // Clears the accessible names of every child, including the bar, label and spinner, so they
    // are not read apart from the view.
    for (QWidget* child : findChildren<QWidget*>()) child->setAccessibleName(QString());
    setStatus(status);
}

void ModelProgressView::setStatus(const ModelStatus& status) {
    setAccessibleName(qtText(status.accessibilityLabel));
    setAccessibleDescription(qtText(status.accessibilityValue));
    setProperty("accessibleValue", qtText(status.accessibilityValue));
    // Both optionals are needed: a fraction without a percentage text still shows the spinner.
    const bool determinate = status.barFraction && status.percentage;
    bar_->setVisible(determinate);
    percentage_->setVisible(determinate);
    spring_->setVisible(!determinate);
    spinner_->setVisible(!determinate);
    // In the spinner case the hidden bar and percentage keep their last values.
    if (!determinate) return;
    bar_->setValue(*status.barFraction);
    percentage_->setText(qtText(*status.percentage));
}

}  // namespace quenly
