/*
 * Shows the input and output device lists from AudioDeviceRouter, ranked, with controls on each
 * row to move a device up or down, forget it and allow it. Changes to the connected devices or to
 * either ranking request a redraw through redraws_, whose callback rebuilds both lists from
 * scratch. Showing the section also asks the router to refresh. Apart from the switch's tooltip,
 * row actions only call the router; the rows themselves are replaced when the subscribed values
 * report a change.
 */
#include "app/ui/DevicesSettingsSection.hpp"

#include "app/AudioDeviceRouter.hpp"
#include "app/DeviceRankingPresenter.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/EditorialSection.hpp"
#include "app/ui/MainRowIconButton.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RetiredWidget.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/RowGroup.hpp"
#include "app/ui/SmallSwitch.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenly {

namespace {

// Shared by the move and forget buttons so they line up across rows.
constexpr QSize iconButtonSize{26, 24};
// The faded look of a move button that cannot move its row any further.
constexpr double endOpacity = 0.35;

// Faded while it cannot move the row further.
MainRowIconButton* moveButton(const char* symbol, const QString& label, bool atEnd) {
    auto* button = new MainRowIconButton(symbol, label, MainRowIconButton::Role::plain, iconButtonSize);
    // A button at the end of the list is disabled, so clicks cannot push a device past the first
    // or last place.
    button->setEnabled(!atEnd);
    if (!atEnd) return button;
    // The effect is parented to the button and installed on it, so it goes away with the button.
    auto* fade = new QGraphicsOpacityEffect(button);
    fade->setOpacity(endOpacity);
    button->setGraphicsEffect(fade);
    return button;
}

}  // namespace

DevicesSettingsSection::DevicesSettingsSection(AudioDeviceRouter& devices, bool showsRule, QWidget* parent)
    : QWidget(parent),
      devices_(devices),
      lists_(new QWidget),
      listsLayout_(new QVBoxLayout(lists_)),
      redraws_(this, [this] { redraw(); }) {
    // The 18-point spacing separates the microphone list from the speakers list.
    listsLayout_->setContentsMargins(0, 0, 0, 0);
    listsLayout_->setSpacing(18);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both lists sit inside one editorial section, below its title and caption.
    layout->addWidget(new EditorialSection(
        {.title = QStringLiteral("Devices"),
         .caption = QStringLiteral("Vellora uses the highest device on each list that is connected and allowed. This "
                                   "computer's own sound settings are not changed."),
         .showsRule = showsRule},
        lists_));
    // The first draw happens before subscribing, so the section has content before any change
    // arrives.
    redraw();
    // The new value itself is ignored; each of the four observations only requests a redraw, which
    // then reads the router afresh.
    const auto changed = [this](const auto&) { redraws_.request(); };
    observations_.push_back(devices.connectedInputs().subscribe(changed));
    observations_.push_back(devices.connectedOutputs().subscribe(changed));
    observations_.push_back(devices.inputRanking().subscribe(changed));
    observations_.push_back(devices.outputRanking().subscribe(changed));
}

void DevicesSettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshes each time the section is shown, so the lists reflect the devices present when it
    // is opened.
    devices_.refresh();
}

void DevicesSettingsSection::redraw() {
    // Clears both old lists first, so every redraw ends with exactly two lists built from the
    // router's current state.
    while (QLayoutItem* item = listsLayout_->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
    listsLayout_->addWidget(list(AudioDeviceDirection::input, QStringLiteral("Microphone"),
                                 QStringLiteral("Dictation records from this. If nothing allowed is connected, "
                                                "recording will not start.")));
    listsLayout_->addWidget(list(AudioDeviceDirection::output, QStringLiteral("Speakers and headphones"),
                                 QStringLiteral("Sounds play through this. Playback stops if the device in use "
                                                "disconnects.")));
}

QWidget* DevicesSettingsSection::list(AudioDeviceDirection direction, const QString& title, const QString& caption) {
    auto* view = new QWidget;
    view->setObjectName(direction == AudioDeviceDirection::input ? QStringLiteral("inputDevices")
                                                                 : QStringLiteral("outputDevices"));
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(new ThemedLabel(title, TextStyle::callout, QFont::Medium));
    auto* captionLabel =
        new ThemedLabel(caption, TextStyle::caption, QFont::Normal, ThemedLabel::systemInk(SystemColor::secondaryLabel));
    captionLabel->setWrapping();
    heading->addWidget(captionLabel);
    stack->addLayout(heading);
    // Rows combine the saved ranking with the devices connected now, so a ranked device may be
    // listed while it is not connected.
    const auto rows = DeviceRankingPresenter::rows(devices_.ranking(direction), devices_.connected(direction), direction);
    // With no rows, a short message stands in for the list and no row group is created.
    if (rows.empty()) {
        auto* none = new ThemedLabel(QStringLiteral("No devices found."), TextStyle::caption, QFont::Normal,
                                     ThemedLabel::systemInk(SystemColor::secondaryLabel));
        none->setObjectName(QStringLiteral("noDevices"));
        stack->addWidget(none);
        return view;
    }
    auto* group = new RowGroup;
    for (const DeviceRowPresentation& shown : rows) {
        // A divider goes before every row except the first, so there is none above the top row or
        // below the last.
        if (!shown.isFirst) group->addRow(new RowDivider);
        group->addRow(row(shown, direction));
    }
    stack->addWidget(group);
    return view;
}

QWidget* DevicesSettingsSection::row(const DeviceRowPresentation& shown, AudioDeviceDirection direction) {
    const AudioDevicePreference& device = shown.preference;
    const QString name = qtText(device.name);
    const std::string uid = device.uid;
    auto* view = new QWidget;
    // Names rows by rank, for example device.1 for the top device.
    view->setObjectName(QStringLiteral("device.%1").arg(shown.rank));
    view->setAccessibleName(qtText(DeviceRankingPresenter::accessibilityLabel(shown)));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(12);

    auto* rank = new ThemedLabel(QString::number(shown.rank), TextStyle::caption, QFont::DemiBold,
                                 ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    rank->setObjectName(QStringLiteral("deviceRank"));
    rank->setFixedWidth(14);
    rank->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The rank number is hidden from assistive technology; the row's own accessible name is what
    // is read.
    AccessibleElement::hide(*rank);
    layout->addWidget(rank);

    const bool connected = shown.isConnected;
    auto* symbol = new SymbolView(DeviceRankingPresenter::symbolName(device.transport), 13,
                                  [connected](const MainWindowTheme& theme) {
                                      // A disconnected device's symbol uses the tertiary colour,
                                      // matching its dimmer name.
                                      return connected ? theme.baseColor() : theme.tertiaryLabelColor();
                                  });
    symbol->setObjectName(QStringLiteral("deviceTransport"));
    // The fixed 20-point frame keeps the names aligned whatever the width of each transport
    // symbol.
    auto* symbolFrame = new QWidget;
    symbolFrame->setFixedWidth(20);
    auto* symbolLayout = new QHBoxLayout(symbolFrame);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(symbol, 0, Qt::AlignCenter);
    layout->addWidget(symbolFrame);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameLabel = new ThemedLabel(name, TextStyle::callout, QFont::Medium,
                                      ThemedLabel::systemInk(connected ? SystemColor::label : SystemColor::secondaryLabel));
    nameLabel->setObjectName(QStringLiteral("deviceName"));
    texts->addWidget(nameLabel);
    // The device in use has its detail in the accent colour; all others use the secondary colour.
    auto* detail = new ThemedLabel(qtText(shown.detail), TextStyle::caption, QFont::Normal,
                                   shown.isInUse ? ThemedLabel::accentInk()
                                                 : ThemedLabel::systemInk(SystemColor::secondaryLabel));
    detail->setObjectName(QStringLiteral("deviceDetail"));
    detail->setWrapping();
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    // Up is faded on the first row and down on the last row.
    MainRowIconButton* up = moveButton("chevron.up", QStringLiteral("Move %1 up").arg(name), shown.isFirst);
    up->setObjectName(QStringLiteral("moveUp"));
    // The uid is captured as a copy, because the row data behind `shown` and `device` lives only
    // while the list is being built. A step of -1 moves the device one place up, and 1 moves it
    // one place down.
    connect(up, &QAbstractButton::clicked, this, [this, uid, direction] { devices_.move(uid, -1, direction); });
    buttons->addWidget(up);
    MainRowIconButton* down = moveButton("chevron.down", QStringLiteral("Move %1 down").arg(name), shown.isLast);
    down->setObjectName(QStringLiteral("moveDown"));
    connect(down, &QAbstractButton::clicked, this, [this, uid, direction] { devices_.move(uid, 1, direction); });
    buttons->addWidget(down);
    // Only rows whose presentation allows it get a forget button.
    if (shown.showsForget()) {
        auto* forget = new MainRowIconButton("xmark", QStringLiteral("Forget %1").arg(name),
                                             MainRowIconButton::Role::plain, iconButtonSize);
        forget->setObjectName(QStringLiteral("forget"));
        connect(forget, &QAbstractButton::clicked, this, [this, uid, direction] { devices_.forget(uid, direction); });
        buttons->addWidget(forget);
    }
    layout->addLayout(buttons);

    auto* allow = new SmallSwitch(QStringLiteral("Allow %1").arg(name));
    allow->setObjectName(QStringLiteral("allow"));
    // Set before the toggled handler is connected, so showing the saved state does not call
    // setAllowed.
    allow->setChecked(device.isAllowed);
    allow->setToolTip(qtText(DeviceRankingPresenter::switchTooltip(device.isAllowed)));
    // The tooltip is updated at once, since the row stays on screen until the router's change
    // brings a redraw.
    connect(allow, &QAbstractButton::toggled, this, [this, allow, uid, direction](bool on) {
        allow->setToolTip(qtText(DeviceRankingPresenter::switchTooltip(on)));
        devices_.setAllowed(on, uid, direction);
    });
    layout->addWidget(allow);
    return view;
}

}  // namespace quenly
