#include "app/ui/MenuBarView.hpp"

#include "app/DictationControl.hpp"
#include "app/MenuBarPresentation.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenly {

namespace {

QPushButton* actionButton(const QString& title, const QString& help, std::function<void()> action) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setToolTip(help);
    QObject::connect(button, &QPushButton::clicked, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

}  // namespace

MenuBarView::MenuBarView(const MenuBarContent& content) : header_(new QLabel) {
    setFixedWidth(320);
    auto* title = new QLabel(QStringLiteral("Vellora"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* footer = new QHBoxLayout;
    footer->addWidget(actionButton(QStringLiteral("Settings"), QStringLiteral("Open Vellora settings"), content.openSettings));
    footer->addWidget(actionButton(QStringLiteral("Sounds"), QStringLiteral("Open Vellora sounds"), content.openSounds));
    footer->addStretch();
    footer->addWidget(actionButton(QStringLiteral("Quit"), QStringLiteral("Quit Vellora"), content.quit));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(title);
    layout->addWidget(header_);
    layout->addLayout(footer);

    phaseObservation_ = content.dictation.subscribePhase(
        [this](const DictationPhase& phase) {
            header_->setText(QString::fromUtf8(MenuBarPresentation::headerState(phase).data(),
                                               static_cast<qsizetype>(MenuBarPresentation::headerState(phase).size())));
        },
        {.sendCurrentValue = true});
}

QString MenuBarView::headerText() const { return header_->text(); }

}  // namespace quenly
