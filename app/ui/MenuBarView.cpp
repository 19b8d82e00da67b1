#include "app/ui/MenuBarView.hpp"

#include "app/DictationControl.hpp"
#include "app/DictationCoordinator.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/HistoryStore.hpp"
#include "app/MenuBarPresentation.hpp"
#include "app/StatusPanelContentSize.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/MenuBarPlayer.hpp"
#include "app/ui/MenuBarTranscriptRow.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/SystemColors.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "platform/ui/Appearance.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quenly {

namespace {

constexpr std::size_t shownTranscripts = 3;

QPushButton* footerButton(const QString& title, const QString& help, std::function<void()> action) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textFont(TextStyle::caption, QFont::Medium));
    button->setToolTip(help);
    QObject::connect(button, &QPushButton::clicked, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

void setInk(QPushButton& button, const QColor& ink) {
    QPalette colors = button.palette();
    colors.setColor(QPalette::ButtonText, ink);
    button.setPalette(colors);
}

// The regular material: the window colour at 0.8.
QColor regularMaterial(ColorScheme scheme) {
    QColor color = systemColor(SystemColor::windowBackground, scheme);
    color.setAlphaF(0.8);
    return color;
}

}  // namespace

MenuBarView::MenuBarView(const MenuBarContent& content, FrameClock& frames)
    : coordinator_(content.dictation.coordinator()),
      contentSize_(content.contentSize),
      status_(coordinator_, content.settings),
      readiness_{status_.phase.value(), status_.statusMessage.value(), content.readiness.modelPreparation.value(),
                 content.readiness.microphoneIsAuthorized.value(), content.readiness.accessibilityIsAuthorized.value()} {
    setFixedWidth(width);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    layout->addWidget(makeHeader());
    stateLine_ = new ThemedLabel(QString(), TextStyle::caption, QFont::Normal,
                                 ThemedLabel::systemInk(SystemColor::secondaryLabel));
    stateLine_->setWrapping();
    stateLine_->setObjectName(QStringLiteral("menuBar.stateLine"));
    layout->addWidget(stateLine_);
    player_ = new MenuBarPlayer(content.soundPlayer, content.soundLibrary, frames, content.openSounds);
    player_->setObjectName(QStringLiteral("menuBar.player"));
    layout->addWidget(player_);
    layout->addWidget(makeRecent());
    layout->addLayout(makeFooter(content));

    applyTheme(status_.waveformPalette.value());
    showPhase(status_.phase.value());
    showRecent(content.history.entries());
    observe(content);
}

QWidget* MenuBarView::makeHeader() {
    header_ = new QWidget;
    header_->setObjectName(QStringLiteral("menuBar.header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    auto* glyph = new SymbolView("waveform", 12, [](const MainWindowTheme& theme) { return theme.baseColor(); });
    glyph->setObjectName(QStringLiteral("menuBar.glyph"));
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    row->addWidget(new ThemedLabel(QStringLiteral("Vellora"), TextStyle::callout, QFont::DemiBold), 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addStretch();
    headerState_ = new ThemedLabel(QString(), TextStyle::caption, QFont::Normal,
                                   ThemedLabel::systemInk(SystemColor::secondaryLabel));
    row->addWidget(headerState_, 0, Qt::AlignVCenter);
    return header_;
}

QWidget* MenuBarView::makeRecent() {
    recent_ = new QWidget;
    auto* column = new QVBoxLayout(recent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new ThemedLabel(QStringLiteral("Recent"), TextStyle::caption, QFont::DemiBold,
                                      ThemedLabel::systemInk(SystemColor::secondaryLabel)));
    recentList_ = new QWidget;
    recentList_->setObjectName(QStringLiteral("menuBar.recent"));
    recentList_->setAccessibleName(QStringLiteral("Recent transcriptions"));
    recentRows_ = new QVBoxLayout(recentList_);
    // The rows' own 2-point focus margin makes up the rest of the list's 4-point inset.
    recentRows_->setContentsMargins(2, 2, 2, 2);
    recentRows_->setSpacing(0);
    column->addWidget(recentList_);
    return recent_;
}

QLayout* MenuBarView::makeFooter(const MenuBarContent& content) {
    auto* column = new QVBoxLayout;
    column->setSpacing(9);
    column->addWidget(new RowDivider);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    settingsButton_ = footerButton(QStringLiteral("Settings"), QStringLiteral("Open Vellora settings"), content.openSettings);
    quitButton_ = footerButton(QStringLiteral("Quit"), QStringLiteral("Quit Vellora"), content.quit);
    settingsButton_->setObjectName(QStringLiteral("menuBar.settings"));
    quitButton_->setObjectName(QStringLiteral("menuBar.quit"));
    row->addWidget(settingsButton_);
    row->addSpacing(8);
    row->addStretch();
    row->addWidget(quitButton_);
    column->addLayout(row);
    return column;
}

void MenuBarView::observe(const MenuBarContent& content) {
    observations_.push_back(status_.phase.subscribe([this](const DictationPhase& phase) {
        readiness_.phase = phase;
        showPhase(phase);
    }));
    observations_.push_back(status_.statusMessage.subscribe([this](const std::optional<std::string>& message) {
        readiness_.statusMessage = message;
        showSentence();
    }));
    observations_.push_back(
        status_.waveformPalette.subscribe([this](const WaveformPalette& palette) { applyTheme(palette); }));
    DictationReadinessModel& readiness = content.readiness;
    observations_.push_back(readiness.modelPreparation.subscribe([this](const ModelPreparationStage& stage) {
        readiness_.preparation = stage;
        showSentence();
    }));
    observations_.push_back(readiness.microphoneIsAuthorized.subscribe([this](const bool& authorized) {
        readiness_.microphoneIsAuthorized = authorized;
        showSentence();
    }));
    observations_.push_back(readiness.accessibilityIsAuthorized.subscribe([this](const bool& authorized) {
        readiness_.accessibilityIsAuthorized = authorized;
        showSentence();
    }));
    observations_.push_back(content.history.subscribeEntries(
        [this](const std::vector<TranscriptEntry>& entries) { showRecent(entries); }));
}

void MenuBarView::showPhase(const DictationPhase& phase) {
    const QString state = qtText(MenuBarPresentation::headerState(phase));
    headerState_->setText(state);
    AccessibleElement::combine(*header_, QStringLiteral("Vellora, ") + state);
    showSentence();
}

void MenuBarView::showSentence() {
    const auto sentence = MenuBarPresentation::stateSentence(readiness_.phase, readiness_.preparation,
                                                             readiness_.microphoneIsAuthorized,
                                                             readiness_.accessibilityIsAuthorized,
                                                             readiness_.statusMessage);
    stateLine_->setText(sentence ? qtText(*sentence) : QString());
    stateLine_->setVisible(sentence.has_value());
}

void MenuBarView::showRecent(const std::vector<TranscriptEntry>& entries) {
    while (QLayoutItem* item = recentRows_->takeAt(0)) {
        if (QLayout* divider = item->layout()) delete divider->itemAt(0)->widget();
        delete item->widget();
        delete item;
    }
    rows_.clear();
    const std::size_t count = std::min(entries.size(), shownTranscripts);
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) {
            // A padded layout rather than a padding widget: every widget costs the opening.
            auto* divider = new RowDivider;
            divider->setObjectName(QStringLiteral("menuBar.divider"));
            auto* padded = new QHBoxLayout;
            padded->setContentsMargins(6, 1, 6, 1);
            padded->addWidget(divider);
            recentRows_->addLayout(padded);
        }
        const std::string text = entries[index].text;
        auto* row = new MenuBarTranscriptRow(entries[index], [this, text] { coordinator_.pasteTranscript(text); });
        row->setObjectName(QStringLiteral("menuBar.row.%1").arg(index));
        recentRows_->addWidget(row);
        rows_.push_back(row);
    }
    recent_->setVisible(count > 0);
}

void MenuBarView::applyTheme(WaveformPalette palette) {
    theme_ = MainWindowTheme{palette, platform::ui::Appearance::isDark() ? ColorScheme::dark : ColorScheme::light};
    setInk(*settingsButton_, theme_.accentForeground());
    setInk(*quitButton_, theme_.secondaryLabelColor());
    ThemeEnvironment::set(this, theme_);
}

QString MenuBarView::headerText() const { return headerState_->text(); }

std::optional<QString> MenuBarView::stateSentence() const {
    if (stateLine_->isHidden()) return std::nullopt;
    return stateLine_->text();
}

int MenuBarView::fittingHeight() const {
    QLayout* column = layout();
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
}

bool MenuBarView::event(QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::ApplicationPaletteChange) applyTheme(theme_.palette);
    const bool handled = QWidget::event(event);
    // Reported when first shown, then on every change of the layout.
    if (type == QEvent::LayoutRequest || (type == QEvent::Show && !hasReported_)) {
        hasReported_ = true;
        contentSize_.report(fittingHeight());
    }
    return handled;
}

void MenuBarView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect list =
        recent_->isVisible() ? QRect(recentList_->mapTo(this, QPoint(0, 0)), recentList_->size()) : QRect();
    surface_.paint(painter, QPoint(0, 0), {size(), devicePixelRatioF(), theme_, list}, event->rect(), [&](QPainter& card) {
        const QRectF bounds = QRectF(rect());
        const QPainterPath shape = roundedShape(bounds, cornerRadius);
        card.fillPath(shape, regularMaterial(theme_.colorScheme));
        card.fillPath(shape, theme_.surfaceTint());
        if (!list.isEmpty()) {
            paintMainSurface(card, QRectF(list), theme_, 12);
            paintMainSurfaceBorder(card, QRectF(list), theme_, 12);
        }
        paintInnerBorder(card, bounds, cornerRadius, theme_.hairline(), 0.75);
    });
}

}  // namespace quenly
