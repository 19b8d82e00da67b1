/*
 * Maps a 0 to 1000 slider onto the store's translucency as value / 1000. A press and a release
 * bracket a drag with the store's adjusting flag, and every value change writes to the store.
 * showValue and endDrag block the slider's own signals, so showing the store's value or ending a
 * drag never writes back through those handlers.
 */
#include "app/ui/TranslucencySlider.hpp"

#include "app/SettingsStore.hpp"

#include <QSignalBlocker>

#include <cmath>

namespace quenly {

TranslucencySlider::TranslucencySlider(SettingsStore& settings, QWidget* parent)
    : ThemedSlider(parent), settings_(settings) {
    setRange(0, steps);
    // One arrow step is 10 thousandths (1%), one page 100 (10%).
    setSingleStep(steps / 100);
    setPageStep(steps / 10);
    setAccessibleName(QStringLiteral("Window transparency"));
    connect(this, &QSlider::sliderPressed, this, [this] { settings_.setMainWindowTranslucencyIsAdjusting(true); });
    connect(this, &QSlider::sliderReleased, this, [this] { settings_.setMainWindowTranslucencyIsAdjusting(false); });
    connect(this, &QSlider::valueChanged, this,
            [this](int value) { settings_.setMainWindowTranslucency(static_cast<double>(value) / steps); });
    showValue(settings.mainWindowTranslucency());
}

TranslucencySlider::~TranslucencySlider() { endDrag(); }

void TranslucencySlider::showValue(double translucency) {
    const QSignalBlocker quiet(this);
    // Rounds to the nearest step: 0.4567 becomes 457.
    setValue(static_cast<int>(std::lround(translucency * steps)));
}

void TranslucencySlider::hideEvent(QHideEvent* event) {
    endDrag();
    ThemedSlider::hideEvent(event);
}

void TranslucencySlider::endDrag() {
    if (!isSliderDown()) return;
    {
        const QSignalBlocker quiet(this);
        // With signals blocked, this emits no sliderReleased, so the store hears that adjusting
        // has ended exactly once, from the next line.
        setSliderDown(false);
    }
    settings_.setMainWindowTranslucencyIsAdjusting(false);
}

}  // namespace quenly
