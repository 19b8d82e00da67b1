/*
 * Assembles the shared title-over-detail text column and two row layouts around it. SettingsRow
 * puts its control to the right of the texts, which take the spare width. StackedSettingsRow
 * places its content below them at the caller's spacing. Both use 16-point side margins and
 * 12-point top and bottom margins.
 */
#include "app/ui/SettingsRow.hpp"

#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenly {

QWidget* settingsRowTexts(const QString& title, const std::optional<QString>& detail) {
    auto* texts = new QWidget;
    auto* stack = new QVBoxLayout(texts);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* titleLabel = new ThemedLabel(title, TextStyle::callout, QFont::Medium);
    // The object names let callers find these labels later, as the settings view does with
    // rowDetail to rewrite a detail in place.
    titleLabel->setObjectName(QStringLiteral("rowTitle"));
    stack->addWidget(titleLabel);
    // A present but empty detail still creates a label, so a caller passing QString() gets one to
    // fill later; only nullopt leaves it out.
    if (detail) {
        auto* detailLabel = new ThemedLabel(*detail, TextStyle::caption, QFont::Normal,
                                            ThemedLabel::systemInk(SystemColor::secondaryLabel));
        detailLabel->setObjectName(QStringLiteral("rowDetail"));
        detailLabel->setWrapping();
        stack->addWidget(detailLabel);
    }
    return texts;
}

SettingsRow::SettingsRow(const QString& title, const std::optional<QString>& detail, QWidget* control, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    row->addWidget(settingsRowTexts(title, detail), 1, Qt::AlignVCenter);
    row->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
}

StackedSettingsRow::StackedSettingsRow(const QString& title, const QString& detail, int spacing, QWidget* content,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 12, 16, 12);
    stack->setSpacing(spacing);
    stack->addWidget(settingsRowTexts(title, detail));
    stack->addWidget(content);
}

}  // namespace quenly
