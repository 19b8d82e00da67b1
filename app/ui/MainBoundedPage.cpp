/*
 * Keeps one content widget at the page's top-left corner and sized to the page, refitting it on
 * every resize through framedSize.
 */
#include "app/ui/MainBoundedPage.hpp"

#include <cmath>

namespace quenly {

MainBoundedPage::MainBoundedPage(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    content_->setParent(this);
}

QSizeF MainBoundedPage::framedSize(QSizeF offered) {
    // NaN and infinity fail isfinite, and negatives fail the second test, so each becomes 0; for
    // example, (-5, 300) frames to (0, 300).
    const auto framed = [](double length) { return std::isfinite(length) && length >= 0 ? length : 0.0; };
    return {framed(offered.width()), framed(offered.height())};
}

void MainBoundedPage::resizeEvent(QResizeEvent*) {
    const QSizeF size = framedSize(QSizeF(width(), height()));
    content_->setGeometry(0, 0, qRound(size.width()), qRound(size.height()));
}

}  // namespace quenly
