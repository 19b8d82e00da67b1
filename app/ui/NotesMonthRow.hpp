#pragma once

#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"
#include "app/ui/AnimatedValue.hpp"
#include "app/ui/PressableButton.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quenly {

// A month of the notes tree: a chevron that turns down while expanded, the month and its
// note count; pressing it expands or collapses the month. A row that replaces one of the same
// month carries on its chevron's turn, which eases to the new state with the hover motion.
class NotesMonthRow : public PressableButton {
public:
    static constexpr int height = 24;

    // `turnedFrom`: the replaced row's turn, from 0 (pointing right) to 1 (pointing down).
    NotesMonthRow(const NotesMonthGroup& group, bool isExpanded, const NotesLocale& locale,
                  std::function<void()> toggle, std::optional<double> turnedFrom = std::nullopt,
                  QWidget* parent = nullptr);

    const std::string& month() const { return month_; }
    bool isExpanded() const { return isExpanded_; }
    double turn() const { return turn_.value(); }
    // Tests step the turn with setCurrentTime.
    QVariantAnimation& turnAnimation() { return turn_.animation(); }

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::string month_;
    QString title_;
    QString count_;
    bool isExpanded_;
    AnimatedValue turn_;
};

}  // namespace quenly
