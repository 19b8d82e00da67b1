/*
 * Builds the open playlist's panel once and keeps it in step with the player and the pack library.
 * The constructor lays out the header, the row list with its credit, and the primary control;
 * afterwards each selection, playing, current-track or install-state change only requests a redraw
 * through redraws_, whose callback is refresh(). refresh() asks TracklistModel for the rows,
 * credit and primary control and hands them to showRows, showCredit and showControl; the first two
 * compare with what they last showed and rebuild their widgets only on a difference. Clicks come
 * back through runRow and runPrimary to the player or the library.
 */
#include "app/ui/TracklistPanel.hpp"

#include "app/BackgroundSoundPlayer.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/LinearProgressBar.hpp"
#include "app/ui/MainRowIconButton.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/ProminentButton.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

namespace quenly {
namespace {

constexpr int coverSide = 44;

// The tertiary-label caption shared by the credit text and the licence, so both follow the theme
// through ThemedLabel's ink.
ThemedLabel* creditLabel(const QString& text) {
    auto* label = new ThemedLabel(text, TextStyle::caption2, QFont::Normal, ThemedLabel::systemInk(SystemColor::tertiaryLabel));
    return label;
}

// The licence as a link in the credit's colour (the label's ink, which follows the theme)
// when its address may leave the application.
QLabel* licenceLabel(const TracklistModel::Credit& credit, const TracklistRow::OpenURL& openURL) {
    const QString licence = qtText(*credit.licence);
    // Callers reach here only when the credit has a licence, which the dereference needs; without
    // an address, or with one opensOutside rejects, the licence stays plain text.
    if (!credit.licenceURL || !TracklistModel::opensOutside(*credit.licenceURL)) return creditLabel(licence);
    // Created empty so the rich-text format is in place before the markup is set as its text.
    auto* label = creditLabel({});
    label->setObjectName("licenceLink");
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Both the address and the licence name are HTML-escaped, so an ampersand or quote in either
    // cannot break the anchor's markup.
    label->setText(QStringLiteral("<a href=\"%1\" style=\"text-decoration: underline;\">%2</a>")
                       .arg(qtText(credit.licenceURL->string()).toHtmlEscaped(), licence.toHtmlEscaped()));
    // The activated link goes to openURL; the label does not open it itself, since
    // openExternalLinks is not set here.
    QObject::connect(label, &QLabel::linkActivated, label, [openURL](const QString& link) {
        // An empty openURL makes the click do nothing.
        if (openURL) openURL(link.toStdString());
    });
    return label;
}

}  // namespace

TracklistPanel::TracklistPanel(SoundPlaylist playlist, BackgroundSoundPlayer& player, SoundPackLibrary& library,
                               bool isColumn, std::function<void()> close, TracklistRow::OpenURL openURL,
                               FrameClock* frames, QWidget* parent)
    : QWidget(parent),
      playlist_(std::move(playlist)),
      player_(player),
      library_(library),
      isColumn_(isColumn),
      openURL_(std::move(openURL)),
      frames_(frames),
      redraws_(this, [this] { refresh(); }) {
    // The panel paints its own rounded surface, so the corners outside it stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(10);
    cover_ = new SoundArtwork(playlist_.artwork, playlist_.symbol, frames);
    cover_->setFixedSize(coverSide, coverSide);
    header->addWidget(cover_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ThemedLabel({}, TextStyle::subheadline, QFont::DemiBold);
    title_->setObjectName("panelTitle");
    // Title and summary wrap to the header's width rather than widening the panel.
    title_->setWrapping();
    summary_ = new ThemedLabel({}, TextStyle::caption, QFont::Normal, ThemedLabel::systemInk(SystemColor::secondaryLabel));
    summary_->setObjectName("panelSummary");
    summary_->setWrapping();
    texts->addWidget(title_);
    texts->addWidget(summary_);
    // The stretch keeps title and summary at the top when the cover or close button is taller than
    // they are.
    texts->addStretch(1);
    header->addLayout(texts, 1);
    auto* closeButton = new MainRowIconButton("xmark", QStringLiteral("Close tracklist"), MainRowIconButton::Role::plain,
                                              QSize(22, 22));
    closeButton->setObjectName("closeTracklist");
    // The close callback is moved into the lambda; an empty one makes the button do nothing.
    connect(closeButton, &QAbstractButton::clicked, this, [close = std::move(close)] {
        if (close) close();
    });
    header->addWidget(closeButton, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(new RowDivider);

    // The rows and the credit share one widget so that, as a column, they scroll together.
    auto* list = new QWidget;
    list->setAttribute(Qt::WA_TranslucentBackground);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(6, 6, 6, 6);
    rowsLayout_->setSpacing(0);
    listLayout->addLayout(rowsLayout_);
    credit_ = new QWidget;
    credit_->setObjectName("credit");
    auto* creditLayout = new QHBoxLayout(credit_);
    creditLayout->setContentsMargins(14, 4, 14, 12);
    creditLayout->setSpacing(4);
    listLayout->addWidget(credit_);
    // As a column the stretch keeps short lists at the top, and the resizable scroll area gives
    // the list the viewport's width with no horizontal bar; neither the viewport nor the list
    // fills its background, so the panel's surface shows through.
    if (isColumn_) {
        listLayout->addStretch(1);
        auto* scroll = new QScrollArea;
        scroll->setObjectName("tracklistScroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(list);
        list->setAutoFillBackground(false);
        column->addWidget(scroll, 1);
    } else {
        // Below the grid the list sits directly in the column, so the panel grows with its rows.
        column->addWidget(list);
    }
    column->addWidget(new RowDivider);

    auto* control = new QVBoxLayout;
    control->setContentsMargins(12, 12, 12, 12);
    button_ = new ProminentButton;
    button_->setObjectName("primaryButton");
    connect(button_, &QAbstractButton::clicked, this, [this] { runPrimary(); });
    // The progress block shares the control slot with the button; showControl shows exactly one of
    // them.
    progress_ = new QWidget;
    progress_->setObjectName("downloadProgress");
    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    progressText_ = new ThemedLabel({}, TextStyle::caption, QFont::Normal, ThemedLabel::systemInk(SystemColor::secondaryLabel));
    progressBar_ = new LinearProgressBar;
    progressBar_->setObjectName("downloadBar");
    progressLayout->addWidget(progressText_);
    progressLayout->addWidget(progressBar_);
    control->addWidget(button_);
    control->addWidget(progress_);
    column->addLayout(control);
    // As a column the panel takes all the height it is offered; otherwise Maximum keeps it from
    // growing past its hint.
    setSizePolicy(QSizePolicy::Preferred, isColumn_ ? QSizePolicy::Expanding : QSizePolicy::Maximum);

    // Each subscriber ignores the value it receives and only requests a redraw; refresh reads the
    // current state from the player and library itself.
    const auto request = [this](const auto&) { redraws_.request(); };
    // observations_ is the last member, so its subscriptions are destroyed before redraws_ and the
    // widget pointers they lead to.
    observations_.push_back(player_.subscribeSelection(request));
    observations_.push_back(player_.subscribeIsPlaying(request));
    observations_.push_back(player_.subscribeCurrentTrack(request));
    observations_.push_back(library_.subscribeInstallStates(request));
    // The first fill runs directly rather than through a request.
    refresh();
}

void TracklistPanel::setPlaylist(SoundPlaylist playlist) {
    // An equal playlist leaves the panel untouched.
    if (playlist == playlist_) return;
    playlist_ = std::move(playlist);
    refresh();
}

// Rows are read back from the layout; qobject_cast skips any item that is not a TracklistRow.
std::vector<TracklistRow*> TracklistPanel::rows() const {
    std::vector<TracklistRow*> result;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (auto* row = qobject_cast<TracklistRow*>(rowsLayout_->itemAt(i)->widget())) result.push_back(row);
    }
    return result;
}

// A playlist without a pack has no install state, and the model receives nullopt.
std::optional<SoundPackLibrary::InstallState> TracklistPanel::install() const {
    if (!playlist_.pack) return std::nullopt;
    return library_.state(*playlist_.pack);
}

TracklistModel::Playback TracklistPanel::playback() const { return {player_.selection(), player_.isPlaying()}; }

void TracklistPanel::refresh() {
    cover_->setCover(playlist_.artwork, playlist_.symbol);
    // The cover animates while the player plays this playlist's selection.
    cover_->setPlaying(playback().plays(playlist_.selection));
    title_->setText(qtText(playlist_.title));
    summary_->setText(qtText(TracklistModel::summary(playlist_)));
    const auto& track = player_.currentTrack();
    // The current track's id goes to the model only when there is a current track, so it can mark
    // the right row.
    showRows(TracklistModel::rows(playlist_, install(),
                                  {playback(), track ? std::optional(track->id) : std::nullopt}));
    showCredit(TracklistModel::credit(playlist_));
    showControl(TracklistModel::primaryControl(playlist_, install(), playback()));
}

void TracklistPanel::showRows(const std::vector<TracklistModel::Row>& rows) {
    // Equal rows leave the widgets alone: rebuilding would restart the playing row's waveform
    // sweep, whose start time is taken when a row is constructed.
    if (shownRows_ == rows) return;
    shownRows_ = rows;
    for (TracklistRow* row : this->rows()) {
        rowsLayout_->removeWidget(row);
        // deleteLater leaves freeing to the event loop, so a row whose click is still being
        // handled is not destroyed inside that handler.
        row->deleteLater();
    }
    for (const auto& row : rows) {
        std::optional<std::string> source;
        // A row gets a source address, and with it a context menu, only when opensOutside allows
        // it.
        if (row.sourceURL && TracklistModel::opensOutside(*row.sourceURL)) source = row.sourceURL->string();
        auto* widget = new TracklistRow(
            {row.number, row.title, row.artist, row.duration, row.isPlaying, row.isAvailable, source},
            [this, action = row.action] { runRow(action); }, openURL_, frames_);
        // Row names are "track." followed by the row's id.
        widget->setObjectName(qtText("track." + row.id));
        rowsLayout_->addWidget(widget);
    }
}

void TracklistPanel::showCredit(const TracklistModel::Credit& credit) {
    if (shownCredit_ == credit) return;
    shownCredit_ = credit;
    auto* layout = static_cast<QHBoxLayout*>(credit_->layout());
    // takeAt(0) empties the layout including the stretch, which has no widget; every item is
    // deleted, its widget later.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    auto* artists = creditLabel(qtText(credit.text));
    artists->setObjectName("creditText");
    // Without a licence the artists' text wraps alone across the line; with one, text and licence
    // sit side by side unwrapped before a stretch.
    if (!credit.licence) {
        artists->setWrapping();
        layout->addWidget(artists);
        return;
    }
    layout->addWidget(artists);
    layout->addWidget(licenceLabel(credit, openURL_));
    layout->addStretch(1);
}

void TracklistPanel::showControl(const TracklistModel::PrimaryControl& control) {
    // Kept so runPrimary acts on the control currently shown and primaryControl() can report it;
    // unlike rows and credit, the control is updated on every refresh.
    control_ = control;
    const bool isProgress = control.kind == TracklistModel::PrimaryControl::Kind::progress;
    button_->setVisible(!isProgress);
    progress_->setVisible(isProgress);
    if (isProgress) {
        progressText_->setText(qtText(control.title));
        progressBar_->setValue(control.fraction);
        AccessibleElement::combine(*progress_, qtText(control.title));
    } else {
        button_->setLabel(qtText(control.title), control.symbol);
    }
}

void TracklistPanel::runRow(const TracklistModel::RowAction& action) {
    using Kind = TracklistModel::RowAction::Kind;
    switch (action.kind) {
    case Kind::play: player_.play(action.selection); break;
    // Starts the pack of the row's selection at the row's track.
    case Kind::playFromTrack: player_.play(*action.selection.packID(), action.trackID); break;
    case Kind::download:
        // Download does nothing for a playlist without a pack.
        if (playlist_.pack) library_.download(*playlist_.pack);
        break;
    }
}

void TracklistPanel::runPrimary() {
    using Kind = TracklistModel::PrimaryControl::Kind;
    switch (control_.kind) {
    case Kind::play: player_.play(playlist_.selection); break;
    case Kind::stop: player_.stop(); break;
    case Kind::download:
        if (playlist_.pack) library_.download(*playlist_.pack);
        break;
    // While downloading the button is hidden, so there is nothing to run.
    case Kind::progress: break;
    }
}

void TracklistPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    // The surface and its border fill the whole widget with cornerRadius corners.
    paintMainSurface(painter, rect(), theme, cornerRadius);
    paintMainSurfaceBorder(painter, rect(), theme, cornerRadius);
}

}  // namespace quenly
