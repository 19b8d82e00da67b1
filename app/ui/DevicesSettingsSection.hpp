#pragma once

#include "app/AudioDeviceRanking.hpp"
#include "app/ui/QueuedRefresh.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace quenly {

class AudioDeviceRouter;
struct DeviceRowPresentation;

// The Devices section: the microphone and the speaker rankings, each device with its rank,
// transport, status, move and forget buttons and its allow switch. It keeps nothing of its
// own: every action goes to the router, and every list the router publishes is drawn anew.
// Each showing asks the router to read the hardware again. Main thread only.
class DevicesSettingsSection : public QWidget {
public:
    DevicesSettingsSection(AudioDeviceRouter& devices, bool showsRule, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    QWidget* list(AudioDeviceDirection direction, const QString& title, const QString& caption);
    QWidget* row(const DeviceRowPresentation& row, AudioDeviceDirection direction);

    AudioDeviceRouter& devices_;
    QWidget* lists_;
    QVBoxLayout* listsLayout_;
    QueuedRefresh redraws_;
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
