#pragma once

#include "app/ui/ThemedSlider.hpp"

namespace quenly {

class SettingsStore;

// The window-transparency slider over 0...1 in thousandths. Every value goes to the store at
// once; a drag tells the store when it starts and ends, so the file is written once, at the
// end. A drag that ends without a release (the slider hidden or destroyed) still ends there.
class TranslucencySlider : public ThemedSlider {
public:
    static constexpr int steps = 1000;

    explicit TranslucencySlider(SettingsStore& settings, QWidget* parent = nullptr);
    ~TranslucencySlider() override;

    // The store's value, without writing it back.
    void showValue(double translucency);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void endDrag();

    SettingsStore& settings_;
};

}  // namespace quenly
