#pragma once

#include <QButtonGroup>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace quenly {

// A row of exclusive checkable segments on a faint track. The checked segment is the one
// focus stop; left and right move the choice.
class SegmentedPicker : public QWidget {
public:
    // `chosen` hears the index the user picks, not `setSelection`.
    SegmentedPicker(const QStringList& titles, std::function<void(int)> chosen, QWidget* parent = nullptr);

    int selection() const { return group_.checkedId(); }
    void setSelection(int index);
    QAbstractButton* segment(int index) const { return group_.button(index); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose(int index);

    QButtonGroup group_;
    std::function<void(int)> chosen_;
};

}  // namespace quenly
