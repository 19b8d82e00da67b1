#pragma once

#include "app/Domain.hpp"
#include "app/ui/PressableButton.hpp"

#include <functional>

namespace quenly {

// One density choice: its bar glyph in a 26 by 22 frame; left and right move the choice.
class HistoryDensitySegment : public PressableButton {
public:
    HistoryDensitySegment(HistoryDisplayDensity density, std::function<void(int)> move, QWidget* parent = nullptr);

    HistoryDisplayDensity density() const { return density_; }
    static QString label(HistoryDisplayDensity density);
    static QString description(HistoryDisplayDensity density);
    // The label, a colon, a space and the description.
    static QString iconHelp(HistoryDisplayDensity density);

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    HistoryDisplayDensity density_;
    std::function<void(int)> move_;
};

}  // namespace quenly
