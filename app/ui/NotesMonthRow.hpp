#pragma once

#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"
#include "app/ui/AnimatedValue.hpp"
#include "app/ui/PressableButton.hpp"

#include <functional>

namespace quenly {

// A month of the notes tree: a chevron that turns down while expanded, the month and its
// note count; pressing it expands or collapses the month.
class NotesMonthRow : public PressableButton {
public:
    static constexpr int height = 24;

    NotesMonthRow(const NotesMonthGroup& group, bool isExpanded, const NotesLocale& locale,
                  std::function<void()> toggle, QWidget* parent = nullptr);

    bool isExpanded() const { return isExpanded_; }

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString title_;
    QString count_;
    bool isExpanded_;
    AnimatedValue turn_;
};

}  // namespace quenly
