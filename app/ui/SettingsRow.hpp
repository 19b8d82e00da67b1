#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace quenly {

// A settings row: its title (and, when given, a wrapping detail) at the leading side and its
// control at the trailing edge.
class SettingsRow : public QWidget {
public:
    SettingsRow(const QString& title, const std::optional<QString>& detail, QWidget* control,
                QWidget* parent = nullptr);
};

// A settings row whose control takes the row's full width, under the title and detail.
class StackedSettingsRow : public QWidget {
public:
    StackedSettingsRow(const QString& title, const QString& detail, int spacing, QWidget* content,
                       QWidget* parent = nullptr);
};

// The title (callout, medium) over the optional detail (caption, secondary), 2 points apart.
QWidget* settingsRowTexts(const QString& title, const std::optional<QString>& detail);

}  // namespace quenly
