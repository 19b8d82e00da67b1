/*
 * Builds one History row widget: a metadata line (date, word count, audio length), the transcript
 * text, and an action row of Paste, Copy, an optional Show More/Less toggle and Delete. Every
 * size, font and spacing comes from one Metrics record chosen by the display density, so compact
 * and comfortable rows differ only through metricsOf. The row keeps no entry state of its own:
 * Paste, Delete and expansion changes go to the caller's Actions, while Copy writes straight to
 * the given pasteboard. Hovering drives an animated value that the background painting reads.
 */
#include "app/ui/HistoryRow.hpp"

#include "app/HistoryPagination.hpp"
#include "app/WordUsagePresentation.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/MainPressableButtonStyle.hpp"
#include "app/ui/MainRowIconButton.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemeInk.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/TranscriptText.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/foundation/TimeZone.hpp"
#include "platform/pasteboard/Pasteboard.hpp"
#include "platform/text/DateFormatter.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenly {

namespace {

// Layout figures for one density; metricsOf fills them by position, so the field order matters.
struct Metrics {
    int spacing, horizontalInset, verticalInset;
    TextStyle metadata, transcript, toggle;
    int actionSpacing;
    QSize deleteButton;
    int controlHeight;
};

// Compact gets tighter insets, smaller text styles, a 24 by 22 delete button and 18-pixel
// controls; every other density gets the comfortable set.
Metrics metricsOf(HistoryDisplayDensity density) {
    if (density == HistoryDisplayDensity::compact) {
        return {4, 11, 6, TextStyle::caption2, TextStyle::callout, TextStyle::caption, 7, QSize(24, 22), 18};
    }
    return {7, 14, 10, TextStyle::caption, TextStyle::body, TextStyle::callout, 8, QSize(26, 24), 22};
}

QPushButton* actionButton(const QString& title, const Metrics& metrics) {
    auto* button = new QPushButton(title);
    // Buttons sit one style step above the metadata text: comfortable metadata is caption, so
    // buttons use callout; compact metadata is caption2, so they use caption.
    button->setFont(textFont(metrics.metadata == TextStyle::caption ? TextStyle::callout : TextStyle::caption));
    button->setFixedHeight(metrics.controlHeight);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

int HistoryRow::collapsedLines(HistoryDisplayDensity density) {
    return density == HistoryDisplayDensity::compact ? 2 : 6;
}

bool HistoryRow::needsToggle(std::string_view text, HistoryDisplayDensity density) {
    // provenLineCount gives a count only when it can bound the wrapped lines at 48 cells each; no
    // count means the text can't be shown to fit, so the toggle appears. Example: compact allows 2
    // lines, so a proven count of 3 needs a toggle and 2 does not.
    const auto lines = HistoryTranscriptPreview::provenLineCount(text, 48);
    return !lines || *lines > collapsedLines(density);
}

QString HistoryRow::audioDurationText(double seconds, HistoryDisplayDensity density) {
    const auto number = platform::text::NumberFormatter(platform::foundation::Locale::currentIdentifier())
                            .oneFractionDigit(seconds);
    // Compact rows drop the word "audio" to save width; the accessible name comes from
    // spokenAudioDuration instead of this text.
    return qtText(number) + (density == HistoryDisplayDensity::compact ? QStringLiteral(" s") : QStringLiteral(" s audio"));
}

QString HistoryRow::spokenAudioDuration(double seconds) {
    const auto number = platform::text::NumberFormatter(platform::foundation::Locale::currentIdentifier())
                            .oneFractionDigit(seconds);
    return qtText(number) + QStringLiteral(" seconds of audio");
}

// The whole pasteboard content is replaced by this one plain string item, so anything copied
// before is gone.
void HistoryRow::copy(platform::pasteboard::Pasteboard& pasteboard, const std::string& text) {
    pasteboard.replaceContents({platform::pasteboard::PasteboardItem::string(text)});
}

HistoryRow::HistoryRow(const TranscriptEntry& entry, HistoryDisplayDensity density, bool expanded,
                       platform::pasteboard::Pasteboard& pasteboard, Actions actions, QWidget* parent)
    : QWidget(parent), hover_(AppTheme::Motion::hover, 0, [this] { update(); }) {
    // WA_Hover makes Qt deliver the enter and leave events that move the hover animation.
    setAttribute(Qt::WA_Hover);
    const Metrics metrics = metricsOf(density);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(metrics.horizontalInset, metrics.verticalInset, metrics.horizontalInset,
                              metrics.verticalInset);
    stack->setSpacing(metrics.spacing);

    auto* metadata = new QHBoxLayout;
    metadata->setSpacing(8);
    // The date is formatted from the skeleton "dMMMjm" in the current locale and time zone, so the
    // locale decides the field order and the 12 or 24 hour clock.
    const std::string date = platform::text::DateFormatter(platform::foundation::Locale::currentIdentifier(),
                                                           platform::foundation::TimeZone::current())
                                 .string(entry.createdAt, "dMMMjm");
    auto* dateLabel = new ThemedLabel(qtText(date), metrics.metadata, QFont::Medium,
                                      ThemedLabel::systemInk(SystemColor::secondaryLabel));
    dateLabel->setObjectName(QStringLiteral("rowDate"));
    metadata->addWidget(dateLabel);
    metadata->addStretch(1);
    const QString words = qtText(WordUsagePresentation::words(entry.wordCount));
    auto* wordLabel = new ThemedLabel(words, metrics.metadata, QFont::Normal, ThemedLabel::accentInk());
    wordLabel->setObjectName(QStringLiteral("rowWords"));
    wordLabel->setToolTip(QStringLiteral("Words in this transcription."));
    wordLabel->setAccessibleName(words);
    metadata->addWidget(wordLabel);
    auto* separator = new ThemedLabel(QStringLiteral("·"), metrics.metadata, QFont::Normal,
                                      ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    // The middle dot is only visual, so it is hidden from assistive tools; the duration label
    // carries its own spoken name.
    AccessibleElement::hide(*separator);
    metadata->addWidget(separator);
    auto* durationLabel = new ThemedLabel(audioDurationText(entry.audioDuration, density), metrics.metadata,
                                          QFont::Normal, ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    durationLabel->setObjectName(QStringLiteral("rowDuration"));
    durationLabel->setAccessibleName(spokenAudioDuration(entry.audioDuration));
    metadata->addWidget(durationLabel);
    stack->addLayout(metadata);

    // The transcript gets the density's collapsed line count and starts in the expanded state the
    // caller remembered.
    transcript_ = new TranscriptText(qtText(entry.text), textFont(metrics.transcript), collapsedLines(density));
    transcript_->setObjectName(QStringLiteral("rowTranscript"));
    transcript_->setExpanded(expanded);
    stack->addWidget(transcript_);

    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(metrics.actionSpacing);
    auto* paste = actionButton(QStringLiteral("Paste"), metrics);
    paste->setObjectName(QStringLiteral("rowPaste"));
    followThemeInk(*paste, QPalette::Button, [](const MainWindowTheme& theme) { return theme.baseColor(); });
    followThemeInk(*paste, QPalette::ButtonText, [](const MainWindowTheme&) { return QColor(Qt::white); });
    // Only the paste callback is captured, not the row; a missing callback makes the button do
    // nothing.
    connect(paste, &QPushButton::clicked, this, [paste = actions.paste] {
        if (paste) paste();
    });
    auto* copyButton = actionButton(QStringLiteral("Copy"), metrics);
    copyButton->setObjectName(QStringLiteral("rowCopy"));
    // The pasteboard is captured by reference, so it must outlive this row; the text is copied
    // into the lambda, so Copy still works after the entry goes away.
    connect(copyButton, &QPushButton::clicked, this,
            [&pasteboard, text = entry.text] { copy(pasteboard, text); });
    actionRow->addWidget(paste);
    actionRow->addWidget(copyButton);
    // The toggle exists only when the text may exceed the collapsed lines; otherwise there is
    // nothing more to reveal.
    if (needsToggle(entry.text, density)) {
        auto* toggle = new QPushButton(expanded ? QStringLiteral("Show Less") : QStringLiteral("Show More"));
        toggle->setObjectName(QStringLiteral("rowToggle"));
        toggle->setFlat(true);
        toggle->setFont(textFont(metrics.toggle));
        followThemeInk(*toggle, QPalette::ButtonText,
                       [](const MainWindowTheme& theme) { return theme.accentForeground(); });
        // Each click flips the transcript, relabels the button from the new state and reports that
        // state, so the caller can restore it when rows are rebuilt.
        connect(toggle, &QPushButton::clicked, this, [this, toggle, changed = actions.expandedChanged] {
            transcript_->setExpanded(!transcript_->isExpanded());
            toggle->setText(transcript_->isExpanded() ? QStringLiteral("Show Less") : QStringLiteral("Show More"));
            if (changed) changed(transcript_->isExpanded());
        });
        actionRow->addWidget(toggle);
    }
    actionRow->addStretch(1);
    auto* remove = new MainRowIconButton("trash", QStringLiteral("Delete transcription"),
                                         MainRowIconButton::Role::destructive, metrics.deleteButton);
    remove->setObjectName(QStringLiteral("rowDelete"));
    // The row deletes nothing itself; it only asks through requestDelete, and a missing callback
    // does nothing.
    connect(remove, &QAbstractButton::clicked, this, [requestDelete = actions.requestDelete] {
        if (requestDelete) requestDelete();
    });
    actionRow->addWidget(remove);
    stack->addLayout(actionRow);
}

// Reads the transcript widget, which reflects both the constructor's value and any later toggle
// clicks.
bool HistoryRow::isExpanded() const { return transcript_->isExpanded(); }

void HistoryRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background is drawn through the pressable-button style with hover_.value(), so the hover
    // fill fades in and out rather than switching.
    const MainPressableButtonStyle style{ThemeEnvironment::of(this), isHovering_, false, 0};
    style.paintBackground(painter, rect(), false, hover_.value());
}

void HistoryRow::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    // Setting the target moves the animated value toward full hover; leaving sets it back toward
    // 0.
    hover_.setTarget(1);
    QWidget::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent* event) {
    isHovering_ = false;
    hover_.setTarget(0);
    QWidget::leaveEvent(event);
}

}  // namespace quenly
