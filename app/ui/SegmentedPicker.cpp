/*
 * Builds a row of checkable segments in an exclusive QButtonGroup over a rounded track, and
 * reports the user's choice through chosen_. Clicks reach chosen_ through the group's idClicked
 * signal. Arrow keys go through each segment's move callback into choose(), which checks the
 * neighbour, focuses it and reports it. setSelection only checks a button and reports nothing.
 * Focus policy follows the checked state, so the checked segment is the only tab stop.
 */
#include "app/ui/SegmentedPicker.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/PressableButton.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace quenly {

namespace {

constexpr double trackRadius = 7;

class Segment : public PressableButton {
public:
    Segment(const QString& title, std::function<void(int)> move)
        : PressableButton(6, QSize(), nullptr), move_(std::move(move)) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        // The group's exclusivity unchecks the previous segment, whose toggled(false) drops its
        // tab stop, so the stop moves with the selection.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            setSelected(on);
            setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
        });
        setFocusPolicy(Qt::NoFocus);
        setFont(textFont(TextStyle::callout, QFont::Medium));
        // The shape is the title's advance plus 20 wide and 22 high, e.g. a 40-point title gives a
        // 60 by 22 shape.
        setShapeSize(QSize(QFontMetrics(font()).horizontalAdvance(title) + 20, 22));
    }

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override {
        const MainWindowTheme theme = ThemeEnvironment::of(this);
        painter.setFont(font());
        painter.setPen(isChecked() ? theme.labelColor() : theme.secondaryLabelColor());
        painter.drawText(shape, Qt::AlignCenter, text());
    }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Left: return move_(-1);
            case Qt::Key_Right: return move_(1);
            case Qt::Key_Up:
            // Up and down are consumed here and never reach the base handler.
            case Qt::Key_Down: return;
            default: PressableButton::keyPressEvent(event);
        }
    }

private:
    std::function<void(int)> move_;
};

}  // namespace

SegmentedPicker::SegmentedPicker(const QStringList& titles, std::function<void(int)> chosen, QWidget* parent)
    : QWidget(parent), chosen_(std::move(chosen)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int index = 0; index < titles.size(); ++index) {
        // The offset is taken from the current checked id. At either end the target index has no
        // button and choose() ignores it, so arrows never wrap; with nothing checked (id -1),
        // right goes to 0.
        auto* segment = new Segment(titles[index], [this](int offset) { choose(selection() + offset); });
        group_.addButton(segment, index);
        row->addWidget(segment);
    }
    connect(&group_, &QButtonGroup::idClicked, this, [this](int index) {
        if (chosen_) chosen_(index);
    });
}

void SegmentedPicker::setSelection(int index) {
    if (QAbstractButton* button = group_.button(index)) button->setChecked(true);
}

void SegmentedPicker::choose(int index) {
    QAbstractButton* button = group_.button(index);
    // Also returns on the current index, so the callback never fires for a move that changes
    // nothing.
    if (!button || index == selection()) return;
    button->setChecked(true);
    button->setFocus(Qt::OtherFocusReason);
    if (chosen_) chosen_(index);
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.fillPath(roundedShape(track, trackRadius), ThemeEnvironment::of(this).quaternaryFill());
}

}  // namespace quenly
