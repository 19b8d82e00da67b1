#pragma once

#include "app/ui/PressableButton.hpp"

#include <string>

namespace quenly {

// Previous or next page: a chevron in a 24 by 22 frame, dimmed while it cannot step.
class HistoryPageStepButton : public PressableButton {
public:
    HistoryPageStepButton(std::string symbol, const QString& label, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const { return value_; }

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;

private:
    std::string symbol_;
    QString value_;
};

}  // namespace quenly
