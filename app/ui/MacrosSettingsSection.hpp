#pragma once

#include "app/ui/MacroShortcutCaptureSession.hpp"
#include "app/ui/MacrosSectionModel.hpp"
#include "app/ui/QueuedRefresh.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <vector>

class QComboBox;
class QVBoxLayout;

namespace quenly {

class SettingsStore;

// The Macros section: one row per macro with its command, recorder and restore or remove
// button, the add row or the macro being added, and under them the typing confirmation or
// the message line. Its own capture session records one shortcut at a time and ends when the
// section goes. Main thread only.
class MacrosSettingsSection : public QWidget {
public:
    // `store` defaults to the settings' own macro operations.
    MacrosSettingsSection(SettingsStore& settings, bool showsRule,
                          std::optional<MacrosSectionModel::Store> store = std::nullopt, QWidget* parent = nullptr);
    ~MacrosSettingsSection() override;

    MacrosSectionModel& model() { return model_; }
    MacroShortcutCaptureSession& recorder() { return recorder_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    // Runs a change of the model, then shows its outcome.
    void change(const std::function<void()>& step);
    QWidget* macroRow(const MacroRowPresentation& row);
    QWidget* trailingControl(const MacroRowPresentation& row);
    QWidget* draftRow(const MacroDraft& draft);
    QWidget* typingConfirmation(const MacrosSectionModel::PendingTypingShortcut& pending, GlobeChordAction action);
    QWidget* messageLine(const std::string& issue);
    QComboBox* actionPicker(const QString& label, GlobeChordAction selection,
                            std::function<void(GlobeChordAction)> chosen);

    SettingsStore& settings_;
    MacrosSectionModel model_;
    MacroShortcutCaptureSession recorder_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    QueuedRefresh redraws_;
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
