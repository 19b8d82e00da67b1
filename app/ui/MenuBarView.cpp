/*
 * Builds the status panel's card as one vertical layout of header, state sentence, player, recent
 * transcripts and footer, then keeps it current through subscriptions kept in observations_. The
 * readiness_ copy holds all five inputs of the state sentence, so a change in any one of them can
 * rebuild the sentence at once. The rounded background and the recent list's inner surface are
 * drawn once into a MenuBarSurfaceImage and copied on later paints, while the hairline rules
 * between rows and above the footer are painted over that image each time. Each layout change
 * reports the card's fitting height to the content-size object so the panel can follow it.
 */
#include "app/ui/MenuBarView.hpp"

#include "app/DictationControl.hpp"
#include "app/DictationCoordinator.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/HistoryStore.hpp"
#include "app/MenuBarPresentation.hpp"
#include "app/StatusPanelContentSize.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/MenuBarFooterButton.hpp"
#include "app/ui/MenuBarHeader.hpp"
#include "app/ui/MenuBarLabel.hpp"
#include "app/ui/MenuBarPlayer.hpp"
#include "app/ui/MenuBarTranscriptRow.hpp"
#include "app/ui/QtText.hpp"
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

// showRecent takes the entries in the order the history store gives them and shows at most this
// many.
constexpr std::size_t shownTranscripts = 3;
// The rules between the transcripts and above the footer.
constexpr int ruleThickness = 1;

// The button is created without a parent; adding it to the footer layout puts it in the card. The
// action is moved into the click lambda, and an empty action makes the click do nothing.
QPushButton* footerButton(const QString& title, const QString& help, std::function<void()> action) {
    auto* button = new MenuBarFooterButton(title);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textFont(TextStyle::caption, QFont::Medium));
    button->setToolTip(help);
    QObject::connect(button, &QPushButton::clicked, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

void setInk(QPushButton& button, const QColor& ink) {
    // Only the ButtonText role is replaced, so the rest of the button's palette stays as it was.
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

// readiness_ is seeded from the current values here because the constructor's own showPhase call
// already builds the sentence from it; status_ is built from coordinator_, so both must be
// initialised in that order.
MenuBarView::MenuBarView(const MenuBarContent& content, FrameClock& frames)
    : coordinator_(content.dictation.coordinator()),
      contentSize_(content.contentSize),
      status_(coordinator_, content.settings),
      readiness_{status_.phase.value(), status_.statusMessage.value(), content.readiness.modelPreparation.value(),
                 content.readiness.microphoneIsAuthorized.value(), content.readiness.accessibilityIsAuthorized.value()} {
    // The width is fixed because fittingHeight asks the layout for its height at this same width.
    setFixedWidth(width);
    // Translucent so that the area outside the rounded card shows what lies behind the panel.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    header_ = new MenuBarHeader;
    header_->setObjectName(QStringLiteral("menuBar.header"));
    layout->addWidget(header_);
    stateLine_ = new MenuBarLabel(QString(), TextStyle::caption, QFont::Normal,
                                  ThemedLabel::systemInk(SystemColor::secondaryLabel));
    stateLine_->setWrapping();
    stateLine_->setObjectName(QStringLiteral("menuBar.stateLine"));
    layout->addWidget(stateLine_);
    player_ = new MenuBarPlayer(content.soundPlayer, content.soundLibrary, frames, content.openSounds);
    player_->setObjectName(QStringLiteral("menuBar.player"));
    layout->addWidget(player_);
    // The recent list and footer are nested layouts; their widgets are added to the card as
    // children once this layout is installed.
    layout->addLayout(makeRecent());
    layout->addLayout(makeFooter(content));

    // The theme is set first so the buttons' ink exists before anything paints; showPhase also
    // fills the sentence line. Subscriptions come last, after every widget they touch exists.
    applyTheme(status_.waveformPalette.value());
    showPhase(status_.phase.value());
    showRecent(content.history.entries());
    observe(content);
}

QLayout* MenuBarView::makeRecent() {
    // A layout, not a widget: every widget costs the opening.
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    recentCaption_ = new MenuBarLabel(QStringLiteral("Recent"), TextStyle::caption, QFont::DemiBold,
                                      ThemedLabel::systemInk(SystemColor::secondaryLabel));
    column->addWidget(recentCaption_);
    recentList_ = new QWidget;
    recentList_->setObjectName(QStringLiteral("menuBar.recent"));
    recentList_->setAccessibleName(QStringLiteral("Recent transcriptions"));
    // recentRows_ holds only the transcript rows and the spacers between them; showRecent empties
    // and refills it on every change of the history.
    recentRows_ = new QVBoxLayout(recentList_);
    // The rows' own 2-point focus margin makes up the rest of the list's 4-point inset.
    recentRows_->setContentsMargins(2, 2, 2, 2);
    recentRows_->setSpacing(0);
    column->addWidget(recentList_);
    return column;
}

QLayout* MenuBarView::makeFooter(const MenuBarContent& content) {
    // Kept as a member so rules() can read the footer's geometry for the rule drawn above its
    // buttons.
    footer_ = new QHBoxLayout;
    // Above the buttons: the rule the card draws and its 9-point gap.
    footer_->setContentsMargins(0, ruleThickness + 9, 0, 0);
    footer_->setSpacing(8);
    settingsButton_ = footerButton(QStringLiteral("Settings"), QStringLiteral("Open Vellora settings"), content.openSettings);
    quitButton_ = footerButton(QStringLiteral("Quit"), QStringLiteral("Quit Vellora"), content.quit);
    settingsButton_->setObjectName(QStringLiteral("menuBar.settings"));
    quitButton_->setObjectName(QStringLiteral("menuBar.quit"));
    footer_->addWidget(settingsButton_);
    // The fixed 8-point spacing plus the stretch keep Settings at the left and Quit at the right,
    // never closer than those gaps allow.
    footer_->addSpacing(8);
    footer_->addStretch();
    footer_->addWidget(quitButton_);
    return footer_;
}

void MenuBarView::observe(const MenuBarContent& content) {
    // Each observer writes its new value into readiness_ before redrawing, so showSentence always
    // combines the latest value of every input.
    observations_.push_back(status_.phase.subscribe([this](const DictationPhase& phase) {
        readiness_.phase = phase;
        showPhase(phase);
    }));
    observations_.push_back(status_.statusMessage.subscribe([this](const std::optional<std::string>& message) {
        readiness_.statusMessage = message;
        showSentence();
    }));
    // A palette change only rethemes; it does not affect the sentence.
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
    // Any change of the history's entries rebuilds every row from scratch.
    observations_.push_back(content.history.subscribeEntries(
        [this](const std::vector<TranscriptEntry>& entries) { showRecent(entries); }));
}

void MenuBarView::showPhase(const DictationPhase& phase) {
    // The header shows the short state of the phase; its accessible name prefixes the app's name,
    // and the sentence is rebuilt because the phase is one of its inputs.
    const QString state = qtText(MenuBarPresentation::headerState(phase));
    header_->setState(state);
    AccessibleElement::combine(*header_, QStringLiteral("Vellora, ") + state);
    showSentence();
}

void MenuBarView::showSentence() {
    // The presentation returns no sentence when there is nothing to say; the line is then hidden,
    // so it takes no room in the layout.
    const auto sentence = MenuBarPresentation::stateSentence(readiness_.phase, readiness_.preparation,
                                                             readiness_.microphoneIsAuthorized,
                                                             readiness_.accessibilityIsAuthorized,
                                                             readiness_.statusMessage);
    stateLine_->setText(sentence ? qtText(*sentence) : QString());
    stateLine_->setVisible(sentence.has_value());
}

void MenuBarView::showRecent(const std::vector<TranscriptEntry>& entries) {
    // takeAt(0) returns null once the layout is empty, ending the loop. Spacer items have no
    // widget, and deleting their null widget pointer does nothing.
    while (QLayoutItem* item = recentRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // rows_ only pointed at the widgets just deleted, so it must be cleared before refilling.
    rows_.clear();
    // Five entries give three rows, two give two; with none, the caption and the list are both
    // hidden below.
    const std::size_t count = std::min(entries.size(), shownTranscripts);
    for (std::size_t index = 0; index < count; ++index) {
        // Room for the rule the card draws between two rows, with a point above and below it.
        if (index > 0) recentRows_->addSpacing(ruleThickness + 2);
        // The text is copied into the lambda so a later click does not depend on the entries
        // vector, which is only borrowed for this call.
        const std::string text = entries[index].text;
        auto* row = new MenuBarTranscriptRow(entries[index], [this, text] { coordinator_.pasteTranscript(text); });
        row->setObjectName(QStringLiteral("menuBar.row.%1").arg(index));
        recentRows_->addWidget(row);
        rows_.push_back(row);
    }
    recentCaption_->setVisible(count > 0);
    recentList_->setVisible(count > 0);
    // Repaints the card, because both the inner surface's rectangle and the rules depend on the
    // rows.
    update();
}

std::vector<QRect> MenuBarView::rules() const {
    // The first rule lies along the top of the footer's margin, the ruleThickness + 9 points that
    // makeFooter left above the buttons.
    const QRect footer = footer_->geometry();
    std::vector<QRect> rules{QRect(footer.left(), footer.top(), footer.width(), ruleThickness)};
    // While the list is hidden only the footer's rule is drawn.
    if (!recentList_->isVisible()) return rules;
    const QPoint list = recentList_->mapTo(this, QPoint(0, 0));
    // One rule above each row but the first, at row.top() − 1 − ruleThickness: inside the
    // ruleThickness + 2 spacer with one point above and below it, and inset 6 points at both ends.
    // Three rows give two rules.
    for (std::size_t index = 1; index < rows_.size(); ++index) {
        const QRect row = rows_[index]->geometry().translated(list);
        rules.emplace_back(row.left() + 6, row.top() - 1 - ruleThickness, row.width() - 12, ruleThickness);
    }
    return rules;
}

void MenuBarView::applyTheme(WaveformPalette palette) {
    // The light or dark scheme is read from the system each time, so a call with an unchanged
    // waveform palette still follows an appearance change.
    theme_ = MainWindowTheme{palette, platform::ui::Appearance::isDark() ? ColorScheme::dark : ColorScheme::light};
    setInk(*settingsButton_, theme_.accentForeground());
    setInk(*quitButton_, theme_.secondaryLabelColor());
    // The transcript rows read this theme back through ThemeEnvironment::of when they paint their
    // labels.
    ThemeEnvironment::set(this, theme_);
}

QString MenuBarView::headerText() const { return header_->state(); }

std::optional<QString> MenuBarView::stateSentence() const {
    // isHidden, not isVisible, so the answer does not depend on whether the card itself is shown
    // yet.
    if (stateLine_->isHidden()) return std::nullopt;
    return stateLine_->text();
}

int MenuBarView::fittingHeight() const {
    // Wrapping text makes the layout's height depend on its width, so it is asked for the height
    // at the card's fixed width; otherwise its size hint is enough.
    QLayout* column = layout();
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
}

bool MenuBarView::event(QEvent* event) {
    const auto type = event->type();
    // Rethemes with the same waveform palette: only the system's light or dark scheme can have
    // changed.
    if (type == QEvent::ApplicationPaletteChange) applyTheme(theme_.palette);
    const bool handled = QWidget::event(event);
    // Reported when first shown, then on every change of the layout.
    if (type == QEvent::LayoutRequest || (type == QEvent::Show && !hasReported_)) {
        // hasReported_ keeps later Show events from reporting again; LayoutRequest still reports
        // on every layout change.
        hasReported_ = true;
        contentSize_.report(fittingHeight());
    }
    return handled;
}

void MenuBarView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The list's rectangle, in card coordinates, is part of the surface's look, so moving,
    // resizing or hiding the list redraws the cached image; an empty rectangle means no inner
    // surface.
    const QRect list =
        recentList_->isVisible() ? QRect(recentList_->mapTo(this, QPoint(0, 0)), recentList_->size()) : QRect();
    // The lambda runs only when the look changed: it fills the card with the translucent material
    // and the theme's tint, draws the list's surface and border with 12-point corners, then a
    // 0.75-point hairline inside the card's edge.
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
    // The rules are not part of the cached image; they are filled over it on each paint.
    for (const QRect& rule : rules()) painter.fillRect(rule, theme_.hairline());
}

}  // namespace quenly
