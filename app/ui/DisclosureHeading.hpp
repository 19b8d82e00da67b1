#pragma once

#include "app/ui/PressableButton.hpp"

#include <QString>

#include <functional>
#include <optional>

namespace quenly {

class ThemedLabel;

// How a foldable section is folded, decided by the page that owns it.
struct EditorialDisclosure {
    bool isExpanded = true;
    // One line shown while collapsed.
    QString summary;
    std::function<void()> toggle;
};

// The heading of a foldable section: one button that calls the disclosure's toggle. Its
// texts stand 8 points inside its hover fill.
class DisclosureHeading : public PressableButton {
public:
    static constexpr int overhang = 8;

    DisclosureHeading(const QString& title, const std::optional<QString>& caption, EditorialDisclosure disclosure,
                      QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
};

}  // namespace quenly
