#include "app/ui/MainWindowView.hpp"

#include "app/MainWindowSelectionModel.hpp"
#include "app/SidebarVisibilityModel.hpp"
#include "app/ui/AppTheme.hpp"
#include "app/ui/SectionAnimation.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QStackedWidget>

namespace quenly {

namespace {

constexpr int sidebarWidth = 200;

QString titleOf(MainWindowSection section) {
    const auto title = sectionTitle(section);
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

}  // namespace

MainWindowView::MainWindowView(const MainWindowContent& content)
    : sidebar_(new QListWidget), pages_(new QStackedWidget) {
    for (const auto section : mainWindowSections) {
        sidebar_->addItem(titleOf(section));
        auto* page = new QLabel(titleOf(section));
        page->setAlignment(Qt::AlignCenter);
        QFont font = page->font();
        font.setPointSizeF(font.pointSizeF() * 1.6);
        page->setFont(font);
        pages_->addWidget(page);
    }
    sidebar_->setMaximumWidth(sidebarWidth);
    sidebar_->setAccessibleName(QStringLiteral("Sections"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar_);
    layout->addWidget(pages_, 1);

    MainWindowSelectionModel& selection = content.selection;
    QObject::connect(sidebar_, &QListWidget::currentRowChanged, [&selection](int row) {
        if (row >= 0 && row < static_cast<int>(mainWindowSections.size())) selection.show(mainWindowSections[row]);
    });
    selectionObservation_ = selection.subscribeSection(
        [this](const MainWindowSection& section) {
            const int row = static_cast<int>(section);
            pages_->setCurrentIndex(row);
            if (sidebar_->currentRow() != row) sidebar_->setCurrentRow(row);
        },
        {.sendCurrentValue = true});
    sidebarObservation_ = content.sidebar.subscribeColumnVisibility(
        [this](const ColumnVisibility& visibility) { showSidebar(visibility != ColumnVisibility::detailOnly); },
        {.sendCurrentValue = true});
}

void MainWindowView::showSidebar(bool visible) {
    if (visible == isSidebarShown()) return;
    if (!SectionAnimation::isActive() || !isVisible()) {
        sidebar_->setMaximumWidth(sidebarWidth);
        sidebar_->setVisible(visible);
        return;
    }
    sidebar_->setVisible(true);
    auto* animation = new QPropertyAnimation(sidebar_, "maximumWidth", sidebar_);
    animation->setDuration(AppTheme::Motion::section.milliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(visible ? 0 : sidebar_->width());
    animation->setEndValue(visible ? sidebarWidth : 0);
    QObject::connect(animation, &QPropertyAnimation::finished, [sidebar = sidebar_, visible] {
        sidebar->setVisible(visible);
        sidebar->setMaximumWidth(sidebarWidth);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool MainWindowView::isSidebarShown() const { return !sidebar_->isHidden(); }

QString MainWindowView::pageTitle() const {
    const auto* page = static_cast<const QLabel*>(pages_->currentWidget());
    return page ? page->text() : QString();
}

}  // namespace quenly
