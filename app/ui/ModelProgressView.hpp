#pragma once

#include "app/SettingsPresenter.hpp"

#include <QWidget>

class QHBoxLayout;

namespace quenly {

class LinearProgressBar;
class SmallSpinner;
class ThemedLabel;

// A speech model's preparation in a 132-point frame: the bar and its percentage while a
// download's share is known, otherwise a small spinner at the trailing end. One
// accessibility element.
class ModelProgressView : public QWidget {
public:
    static constexpr int frameWidth = 132;

    explicit ModelProgressView(const ModelStatus& status, QWidget* parent = nullptr);

    // Only what changed is touched; a new share repaints just the bar and its text.
    void setStatus(const ModelStatus& status);
    LinearProgressBar* bar() const { return bar_; }
    SmallSpinner* spinner() const { return spinner_; }
    ThemedLabel* percentage() const { return percentage_; }

private:
    QHBoxLayout* row_;
    LinearProgressBar* bar_;
    ThemedLabel* percentage_;
    QWidget* spring_;
    SmallSpinner* spinner_;
};

}  // namespace quenly
