/*
 * Builds the settings page: a header and tab bar above a column of editorial sections that the
 * presenter picks for the selected tab and the current readiness. Tab changes, disclosure toggles
 * and readiness changes rebuild the whole column through rebuildSections. Other observed changes
 * request a sync. The sync updates the live section widgets in place, or swaps one section through
 * replaceSection when its presented rows or header differ. Each build function stores the widgets
 * its update function later rewrites, and each update function returns early while its first
 * stored pointer is null.
 */
#include "app/ui/SettingsView.hpp"

#include "app/DictationCoordinator.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/LoginItemController.hpp"
#include "app/ParakeetEngine.hpp"
#include "app/SettingsStore.hpp"
#include "app/UpdateController.hpp"
#include "app/AppearancePresenter.hpp"
#include "app/ui/DevicesSettingsSection.hpp"
#include "app/ui/EditorialSection.hpp"
#include "app/ui/MacrosSettingsSection.hpp"
#include "app/ui/ModelProgressView.hpp"
#include "app/ui/PageHeader.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RetiredWidget.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/RowGroup.hpp"
#include "app/ui/SegmentedPicker.hpp"
#include "app/ui/SettingsButtons.hpp"
#include "app/ui/SettingsRow.hpp"
#include "app/ui/SettingsTabBar.hpp"
#include "app/ui/SmallSwitch.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/TranslucencySlider.hpp"
#include "app/ui/WaveformPaletteSwatch.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ui/Compositor.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quenly {

namespace {

constexpr int triggerKeyWidth = 180;

// Each section widget is named section.<raw value>; replaceSection carries the name over to a
// replacement, so a section keeps its name across swaps.
QString sectionName(SettingsSection section) { return QStringLiteral("section.") + qtText(rawValue(section)); }

// The green check and "Ready" of a granted permission or a loaded model.
QWidget* readyLabel() {
    auto* label = new QWidget;
    label->setObjectName(QStringLiteral("readyLabel"));
    label->setAccessibleName(QStringLiteral("Ready"));
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const auto green = ThemedLabel::systemInk(SystemColor::green);
    row->addWidget(new SymbolView("checkmark.circle.fill", 12, green));
    row->addWidget(new ThemedLabel(QStringLiteral("Ready"), TextStyle::callout, QFont::Normal, green));
    return label;
}

// Puts a divider between each pair of rows and none at the ends: three rows give row, rule, row,
// rule, row; one row gets no rule.
RowGroup* dividedGroup(const std::vector<QWidget*>& rows) {
    auto* group = new RowGroup;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (index > 0) group->addRow(new RowDivider);
        group->addRow(rows[index]);
    }
    return group;
}

// The position of a value among its enumeration's cases, for a picker.
template <class T>
int indexOf(T value) {
    const auto& cases = RawValues<T>::cases;
    // A value missing from the cases yields the case count, an index with no segment, so
    // SegmentedPicker::setSelection ignores it.
    return static_cast<int>(std::find(cases.begin(), cases.end(), value) - cases.begin());
}

template <class T, class Title>
QStringList titles(Title title) {
    QStringList shown;
    // Titles follow case order, so a picker's segment index equals indexOf of its value and
    // indexes straight back into the cases.
    for (const T value : RawValues<T>::cases) shown << qtText(title(value));
    return shown;
}

// Finds the label that settingsRowTexts named rowDetail; null when the row was made with no
// detail.
QLabel* detailOf(QWidget* row) { return row->findChild<QLabel*>(QStringLiteral("rowDetail")); }

void setDetail(QLabel* label, const std::string& text) {
    // Writes only on a real change and does nothing for a null label.
    if (label && label->text() != qtText(text)) label->setText(qtText(text));
}

void setSwitch(SmallSwitch* control, bool on, const std::string& tooltip) {
    if (!control) return;
    // The blocker keeps setChecked from emitting toggled, so refreshing a switch from stored state
    // does not write that state back or request another sync.
    const QSignalBlocker quiet(control);
    control->setChecked(on);
    control->setToolTip(qtText(tooltip));
}

bool isOnThisComputer(const ParakeetEngine& engine, SpeechModel model) {
    // Asks the speech engine whether the int8 files for the model's repository and version exist
    // in the default models directory.
    return engine.modelsExist(tessaro::MLModelConfigurationUtils::defaultModelsDirectory(repository(model)),
                              modelVersion(model), tessaro::ParakeetEncoderPrecision::int8);
}

// Only the selected row's progress differs.
bool onlyProgressMoved(const std::vector<ModelRowPresentation>& before, const std::vector<ModelRowPresentation>& after) {
    // A different row count means more than progress changed.
    if (before.size() != after.size()) return false;
    for (std::size_t index = 0; index < before.size(); ++index) {
        ModelRowPresentation earlier = before[index], later = after[index];
        const bool bothProgress = earlier.status && later.status && earlier.status->kind == ModelStatus::Kind::progress &&
                                  later.status->kind == ModelStatus::Kind::progress;
        // When both statuses are progress, the later one is copied into the earlier, so the rows
        // compare equal unless something else differs. E.g. a row going from 40% to 55% passes,
        // but progress turning into ready fails.
        if (bothProgress) earlier.status = later.status;
        if (earlier != later) return false;
    }
    return true;
}

}  // namespace

// A missing disclosure falls back to a default SettingsDisclosure. Observed changes reach sync
// only through syncs_.request(); nothing here calls sync directly.
SettingsView::SettingsView(Services services, std::optional<SettingsDisclosure> disclosure, QWidget* parent)
    : MainScrollablePage(parent),
      services_(services),
      presenter_(disclosure.value_or(SettingsDisclosure{})),
      tabBar_(new SettingsTabBar([this](SettingsTab tab) { selectTab(tab); }, [this](int offset) { moveTab(offset); })),
      sectionsBox_(new QWidget),
      sections_(new QVBoxLayout(sectionsBox_)),
      syncs_(this, [this] { sync(); }) {
    auto* top = new QWidget;
    auto* stack = new QVBoxLayout(top);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new PageHeader(QString::fromUtf8(SettingsPresenter::pageTitle),
                                    QString::fromUtf8(SettingsPresenter::pageSubtitle)));
    stack->addWidget(tabBar_, 0, Qt::AlignLeft);
    addItem(top);
    sections_->setContentsMargins(0, 0, 0, 0);
    sections_->setSpacing(24);
    addItem(sectionsBox_);
    // The first build also records builtReadiness_, which sync compares against to choose between
    // a rebuild and in-place updates.
    rebuildSections();

    DictationReadinessModel& status = services.status;
    // Every observer ignores the new value and just requests a sync, since sync and the update
    // functions reread all state themselves.
    const auto changed = [this](const auto&) { syncs_.request(); };
    observations_.push_back(status.microphoneIsAuthorized.subscribe(changed));
    observations_.push_back(status.microphoneIsDenied.subscribe(changed));
    observations_.push_back(status.accessibilityIsAuthorized.subscribe(changed));
    observations_.push_back(status.canChangeSpeechModel.subscribe(changed));
    observations_.push_back(status.modelPreparation.subscribe(changed));
    observations_.push_back(services.settings.subscribeWillChange([this] { syncs_.request(); }));
    observations_.push_back(services.updates.subscribeAvailability(changed));
    observations_.push_back(services.loginItem.subscribeState(changed));
    observations_.push_back(services.loginItem.subscribeFailureMessage(changed));
    // The tray observable is optional; without one, nothing watches tray availability.
    if (services.trayIsAvailable) observations_.push_back(services.trayIsAvailable->subscribe(changed));
}

void SettingsView::selectTab(SettingsTab tab) {
    // Clicking the tab already shown does nothing, so no rebuild happens.
    if (tab == presenter_.tab()) return;
    presenter_.selectTab(tab);
    rebuildSections();
}

void SettingsView::moveTab(int offset) {
    // When the presenter reports no move, neither the sections nor the focus change.
    if (!presenter_.moveTab(offset)) return;
    rebuildSections();
    // Focus moves after the rebuild, because rebuildSections calls showTabs, which marks the
    // button that focusSelection looks for.
    tabBar_->focusSelection();
}

std::vector<QWidget*> SettingsView::shownSections() const {
    std::vector<QWidget*> shown;
    for (int index = 0; index < sections_->count(); ++index) shown.push_back(sections_->itemAt(index)->widget());
    return shown;
}

void SettingsView::showEvent(QShowEvent* event) {
    MainScrollablePage::showEvent(event);
    // Every time the page is shown, it refreshes permissions, the macro event tap and the login
    // item state.
    refreshOnAppear();
}

void SettingsView::refreshOnAppear() {
    services_.coordinator.refreshPermissionState();
    services_.coordinator.services().macroMonitor->refreshEventTap();
    services_.loginItem.refresh();
    // resync is given the readiness the sections were built from, and the column is rebuilt only
    // when it reports a change.
    if (presenter_.resync(builtReadiness_)) rebuildSections();
}

void SettingsView::sync() {
    const SettingsReadiness readiness = services_.status.settingsReadiness();
    // A readiness change can add or remove sections, so it rebuilds the column; otherwise each
    // section updates in place.
    if (readiness != builtReadiness_) {
        presenter_.resync(readiness);
        rebuildSections();
        return;
    }
    updatePermissions();
    updateModel();
    updateDictation();
    updateUpdates();
    updateGeneral();
    updateAppearance();
}

void SettingsView::rebuildSections() {
    const SettingsReadiness readiness = services_.status.settingsReadiness();
    builtReadiness_ = readiness;
    tabBar_->showTabs(presenter_.tab(), SettingsPresenter::needsAttention(readiness));
    // takeAt(0) until empty removes every item; their widgets go to retireWidget instead of being
    // deleted here, and only the layout item is freed.
    while (QLayoutItem* item = sections_->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
    // builtReadiness_ was set first, so sections that read it during the build see this readiness.
    for (const SettingsSectionItem& item : presenter_.shownSections(readiness)) {
        QWidget* view = section(item.section, readiness, item.showsRule);
        view->setObjectName(sectionName(item.section));
        sections_->addWidget(view);
    }
}

void SettingsView::replaceSection(QWidget* old, QWidget* replacement) {
    // The replacement takes the old name and index: inserting at the old index pushes the old
    // widget down by one, and then it is removed. E.g. old at 2, replacement goes to 2, old moves
    // to 3 and is removed.
    replacement->setObjectName(old->objectName());
    sections_->insertWidget(sections_->indexOf(old), replacement);
    sections_->removeWidget(old);
    retireWidget(old);
}

QWidget* SettingsView::section(SettingsSection section, const SettingsReadiness& readiness, bool showsRule) {
    switch (section) {
        case SettingsSection::permissions: return permissionsSection(readiness, showsRule);
        case SettingsSection::speechModel: return modelSection(readiness, showsRule);
        case SettingsSection::dictation: return dictationSection(showsRule);
        case SettingsSection::updates: return updatesSection(showsRule);
        case SettingsSection::general: return generalSection(showsRule);
        case SettingsSection::appearance: return appearanceSection(showsRule);
        case SettingsSection::devices: return new DevicesSettingsSection(services_.audioDevices, showsRule);
        case SettingsSection::macros: return new MacrosSettingsSection(services_.settings, showsRule);
    }
    // Reached only for a value outside the listed cases.
    return nullptr;
}

std::optional<EditorialDisclosure> SettingsView::disclosure(SettingsSection section,
                                                            const SettingsReadiness& readiness) {
    const auto header = presenter_.header(section, readiness, services_.settings.speechModel());
    if (!header) return std::nullopt;
    // section is captured by value, so each header toggles its own section and then rebuilds the
    // page.
    return EditorialDisclosure{header->isExpanded, qtText(header->summary), [this, section] {
                                   presenter_.toggle(section);
                                   rebuildSections();
                               }};
}

// ---- Permissions ----

QWidget* SettingsView::permissionsSection(const SettingsReadiness& readiness, bool showsRule) {
    const DictationReadinessModel& status = services_.status;
    // The presented pair is kept so that updatePermissions can tell whether anything shown has
    // changed.
    shownPermissions_ = {SettingsPresenter::microphoneRow(status.microphoneIsAuthorized.value(),
                                                          status.microphoneIsDenied.value()),
                         SettingsPresenter::accessibilityRow(status.accessibilityIsAuthorized.value())};
    DictationCoordinator& coordinator = services_.coordinator;
    // coordinator is captured by reference and belongs to services_, so it must outlive these
    // buttons.
    QWidget* rows =
        dividedGroup({permissionRow(shownPermissions_.first, [&coordinator] { coordinator.requestMicrophone(); }),
                      permissionRow(shownPermissions_.second, [&coordinator] { coordinator.requestAccessibility(); })});
    permissions_ = new EditorialSection(
        {.title = QStringLiteral("Permissions"),
         .caption = QStringLiteral("Two permissions make dictation and insertion work."),
         .showsRule = showsRule,
         .disclosure = disclosure(SettingsSection::permissions, readiness)},
        rows);
    return permissions_;
}

QWidget* SettingsView::permissionRow(const PermissionRowPresentation& row, std::function<void()> action) {
    QWidget* control = nullptr;
    // A granted permission shows the Ready label; otherwise a prominent button runs the request
    // action.
    if (row.isGranted) {
        control = readyLabel();
    } else {
        QPushButton* button = prominentButton(qtText(row.buttonTitle));
        connect(button, &QPushButton::clicked, this, std::move(action));
        control = button;
    }
    auto* view = new SettingsRow(qtText(row.title), qtText(row.detail), control);
    view->setObjectName(QStringLiteral("permission.") + qtText(row.title));
    return view;
}

void SettingsView::updatePermissions() {
    if (!permissions_) return;
    const DictationReadinessModel& status = services_.status;
    const std::pair now{SettingsPresenter::microphoneRow(status.microphoneIsAuthorized.value(),
                                                         status.microphoneIsDenied.value()),
                        SettingsPresenter::accessibilityRow(status.accessibilityIsAuthorized.value())};
    // Equal presentations mean nothing to redraw, so the section is kept.
    if (now == shownPermissions_) return;
    QWidget* old = permissions_;
    // old is saved first because permissionsSection overwrites permissions_. The rule shows
    // whenever the old section is not first in the column.
    replaceSection(old, permissionsSection(builtReadiness_, sections_->indexOf(old) > 0));
}

// ---- Speech model ----

std::vector<ModelRowPresentation> SettingsView::modelRows(std::optional<bool> otherIsDownloaded) const {
    const DictationReadinessModel& status = services_.status;
    const SpeechModel chosen = services_.settings.speechModel();
    std::vector<ModelRowPresentation> rows;
    // The chosen model is never marked downloaded. Other models take otherIsDownloaded when it is
    // given, and the engine's file check otherwise.
    for (const SpeechModel model : RawValues<SpeechModel>::cases) {
        // The chosen model's row checks no files.
        const bool downloaded =
            model != chosen && otherIsDownloaded.value_or(isOnThisComputer(services_.speechEngine, model));
        rows.push_back(SettingsPresenter::modelRow(model, chosen, status.modelPreparation.value(),
                                                   status.canChangeSpeechModel.value(), downloaded));
    }
    return rows;
}

QWidget* SettingsView::modelSection(const SettingsReadiness& readiness, bool showsRule) {
    shownModelRows_ = modelRows();
    // Records whether any row showed as downloaded, which updateModel's progress-only pass reuses,
    // and the header shown with these rows.
    shownOtherIsDownloaded_ = std::any_of(shownModelRows_.begin(), shownModelRows_.end(),
                                          [](const ModelRowPresentation& row) { return row.isDownloaded; });    shownModelHeader_ = presenter_.header(SettingsSection::speechModel, readiness, services_.settings.speechModel());
    // Cleared before the rows are built; modelStatus sets it only for a progress status, so it
    // stays null when no row shows progress.
    progress_ = nullptr;
    std::vector<QWidget*> rows;
    for (const ModelRowPresentation& row : shownModelRows_) rows.push_back(modelRow(row));
    model_ = new EditorialSection({.title = QStringLiteral("Speech model"),
                                   .caption = QStringLiteral("Runs on this computer and transcribes English."),
                                   .showsRule = showsRule,
                                   .disclosure = disclosure(SettingsSection::speechModel, readiness)},
                                  dividedGroup(rows));
    return model_;
}

QWidget* SettingsView::modelRow(const ModelRowPresentation& row) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("model.") + qtText(rawValue(row.model)));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    const bool selected = row.isSelected;
    // Every row gets the check, so all titles line up; unselected rows paint it transparent.
    auto* check = new SymbolView("checkmark", 11, [selected](const MainWindowTheme& theme) {
        return selected ? theme.baseColor() : QColor(Qt::transparent);
    });
    check->setObjectName(QStringLiteral("modelCheck"));
    auto* checkFrame = new QWidget;
    checkFrame->setFixedWidth(14);
    auto* checkLayout = new QHBoxLayout(checkFrame);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkLayout->addWidget(check, 0, Qt::AlignCenter);
    layout->addWidget(checkFrame);
    QWidget* texts = settingsRowTexts(qtText(row.title), qtText(row.detail));
    texts->setObjectName(QStringLiteral("modelTexts"));
    texts->setAccessibleName(qtText(row.accessibilityLabel));
    layout->addWidget(texts, 1);
    layout->addSpacing(12);
    // A row with no status must carry a selectButton, which modelSelectButton dereferences.
    layout->addWidget(row.status ? modelStatus(*row.status) : modelSelectButton(row), 0, Qt::AlignVCenter);
    return view;
}

QWidget* SettingsView::modelStatus(const ModelStatus& status) {
    switch (status.kind) {
        case ModelStatus::Kind::ready: return readyLabel();
        case ModelStatus::Kind::retry: {
            QPushButton* retry = prominentButton(QStringLiteral("Retry"));
            retry->setObjectName(QStringLiteral("modelRetry"));
            connect(retry, &QPushButton::clicked, this, [this] {
                DictationCoordinator& coordinator = services_.coordinator;
                // Preparation starts only when the coordinator's model is not already ready when
                // the button is pressed.
                if (coordinator.modelPreparation().kind() != ModelPreparationStage::Kind::ready) coordinator.prepareModel();
            });
            return retry;
        }
        case ModelStatus::Kind::progress: break;
    }
    // The progress view is kept in progress_, so updateModel can feed it new statuses without a
    // rebuild.
    progress_ = new ModelProgressView(status);
    return progress_;
}

QWidget* SettingsView::modelSelectButton(const ModelRowPresentation& row) {
    const ModelSelectButton& shown = *row.selectButton;
    QPushButton* button = borderedButton(qtText(shown.title));
    button->setObjectName(QStringLiteral("modelSelect"));
    button->setEnabled(shown.isEnabled);
    button->setToolTip(qtText(shown.tooltip));
    button->setAccessibleName(qtText(shown.accessibilityLabel));
    // The row's model is captured by value, so each button selects its own model.
    connect(button, &QPushButton::clicked, this,
            [this, model = row.model] { services_.coordinator.selectSpeechModel(model); });
    return button;
}

void SettingsView::updateModel() {
    if (!model_) return;
    const auto header =
        presenter_.header(SettingsSection::speechModel, builtReadiness_, services_.settings.speechModel());
    // A new share of the same preparation touches the progress view alone, without the
    // file check that a rebuild of the rows makes.
    const auto progressOnly = modelRows(shownOtherIsDownloaded_);
    // The progress-only pass applies only when a progress view exists, the header is unchanged and
    // every row but for progress statuses is the same. Otherwise it falls through to a full
    // comparison.
    if (progress_ && header == shownModelHeader_ && onlyProgressMoved(shownModelRows_, progressOnly)) {
        shownModelRows_ = progressOnly;
        for (const auto& row : progressOnly)
            if (row.status) progress_->setStatus(*row.status);
        return;
    }
    // A full comparison rebuilds the rows with otherIsDownloaded left out, and replaces the
    // section only when the rows or the header differ.
    const auto rows = modelRows();
    if (rows == shownModelRows_ && header == shownModelHeader_) return;
    QWidget* old = model_;
    // old is saved because modelSection overwrites model_; the rule again follows the section's
    // position.
    replaceSection(old, modelSection(builtReadiness_, sections_->indexOf(old) > 0));
}

// ---- Dictation ----

QWidget* SettingsView::dictationSection(bool showsRule) {
    SettingsStore& settings = services_.settings;
    const auto modeTitle = [](DictationActivationMode mode) { return SettingsPresenter::title(mode); };
    // settings refers to services_.settings. The index maps back to a mode because the titles
    // follow case order.
    activation_ = new SegmentedPicker(titles<DictationActivationMode>(modeTitle), [&settings](int index) {
        settings.setDictationActivationMode(RawValues<DictationActivationMode>::cases[index]);
    });
    activation_->setObjectName(QStringLiteral("activationPicker"));
    activation_->setAccessibleName(QStringLiteral("Dictation activation mode"));

    triggerKey_ = new QComboBox;
    triggerKey_->setObjectName(QStringLiteral("triggerKeyPicker"));
    triggerKey_->setAccessibleName(QStringLiteral("Dictation trigger key"));
    triggerKey_->setFixedWidth(triggerKeyWidth);
    triggerKey_->setFont(textFont(TextStyle::callout));
    // Items follow triggerKeys order, so a combo index is a position in triggerKeys.
    for (const ModifierKey key : SettingsPresenter::triggerKeys()) triggerKey_->addItem(qtText(SettingsPresenter::title(key)));
    // Only a pick by the user stores: a stored key the list shows by another name stays.
    connect(triggerKey_, &QComboBox::activated, this,
            [&settings](int index) { settings.setDictationModifier(SettingsPresenter::triggerKeys().at(index)); });

    auto* section = new EditorialSection(
        {.title = QStringLiteral("Dictation"),
         .caption = QStringLiteral("How recording starts and stops."),
         .footnote = qtText(SettingsPresenter::footnote(settings.dictationActivationMode())),
         .showsRule = showsRule},
        dividedGroup({new SettingsRow(QStringLiteral("Activation"), std::nullopt, activation_),
                      new SettingsRow(QStringLiteral("Trigger key"), std::nullopt, triggerKey_)}));
    // The footnote label is looked up by name so that updateDictation can rewrite it when the mode
    // changes; setDetail tolerates a null result.
    dictationFootnote_ = section->findChild<QLabel*>(QStringLiteral("sectionFootnote"));
    // activation_ and triggerKey_ are set by now, so the guard passes and both controls show the
    // stored values.
    updateDictation();
    return section;
}

void SettingsView::updateDictation() {
    if (!activation_) return;
    const SettingsStore& settings = services_.settings;
    // setSelection does not call the picker's chosen callback, so showing the stored mode writes
    // nothing back.
    activation_->setSelection(indexOf(settings.dictationActivationMode()));
    const auto& keys = SettingsPresenter::triggerKeys();
    const auto shown = SettingsPresenter::shownTriggerKey(settings.dictationModifier());
    // shownTriggerKey maps the stored key to the entry the list shows, and its position in
    // triggerKeys becomes the combo index.
    triggerKey_->setCurrentIndex(static_cast<int>(std::find(keys.begin(), keys.end(), shown) - keys.begin()));
    setDetail(dictationFootnote_, SettingsPresenter::footnote(settings.dictationActivationMode()));
}

// ---- Updates ----

QWidget* SettingsView::updatesSection(bool showsRule) {
    UpdateController& updates = services_.updates;
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    updateTexts_ = new QWidget;
    updateTexts_->setObjectName(QStringLiteral("updateTexts"));
    auto* texts = new QVBoxLayout(updateTexts_);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // The version summary is fixed at build time; only the sentence, the accessible name and the
    // button change afterwards.
    texts->addWidget(new ThemedLabel(qtText(updates.versionSummary()), TextStyle::callout, QFont::Medium));
    auto* sentence = new ThemedLabel(QString(), TextStyle::caption, QFont::Normal,
                                     ThemedLabel::systemInk(SystemColor::secondaryLabel));
    sentence->setObjectName(QStringLiteral("updateSentence"));
    sentence->setWrapping();
    updateSentence_ = sentence;
    texts->addWidget(sentence);
    row->addWidget(updateTexts_, 1);
    row->addSpacing(12);
    checkForUpdates_ = borderedButton(QStringLiteral("Check for Updates"));
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdates"));
    connect(checkForUpdates_, &QPushButton::clicked, this, [&updates] { updates.checkForUpdates(); });
    row->addWidget(checkForUpdates_, 0, Qt::AlignVCenter);
    // Fills the sentence and the button state before the section is shown.
    updateUpdates();
    return new EditorialSection({.title = QStringLiteral("Updates"), .showsRule = showsRule}, content);
}

void SettingsView::updateUpdates() {
    if (!checkForUpdates_) return;
    const UpdateController& updates = services_.updates;
    const std::string sentence = UpdatePresentation::sentence(updates.availability());
    setDetail(updateSentence_, sentence);
    updateTexts_->setAccessibleName(
        qtText(UpdatePresentation::accessibilityLabel(updates.versionSummary(), updates.availability())));
    // The check button is enabled only in the ready kind of availability, and its tooltip repeats
    // the sentence.
    checkForUpdates_->setEnabled(updates.availability().kind() == UpdateAvailability::Kind::ready);
    checkForUpdates_->setToolTip(qtText(sentence));
}

// ---- General ----

QWidget* SettingsView::generalSection(bool showsRule) {
    SettingsStore& settings = services_.settings;
    LoginItemController& loginItem = services_.loginItem;

    auto* launchControl = new QWidget;
    auto* launchRow = new QHBoxLayout(launchControl);
    launchRow->setContentsMargins(0, 0, 0, 0);
    launchRow->setSpacing(10);
    openLoginItems_ = borderedButton(QStringLiteral("Open Login Items"), TextStyle::caption);
    openLoginItems_->setObjectName(QStringLiteral("openLoginItems"));
    // The desktop has no approval step and no Login Items pane to open.
    launchRow->addWidget(openLoginItems_);
    launchSwitch_ = new SmallSwitch(QStringLiteral("Launch at login"));
    launchSwitch_->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    // Each switch writes its setting and requests a sync, so the details and the other switch
    // refresh. setSwitch blocks signals, so that sync does not trigger the switch again.
    connect(launchSwitch_, &QAbstractButton::toggled, this, [this, &loginItem](bool on) {
        loginItem.setEnabled(on);
        syncs_.request();
    });
    launchRow->addWidget(launchSwitch_);
    // QString() is a present but empty detail, so detailOf finds a label that updateGeneral fills.
    auto* launch = new SettingsRow(QStringLiteral("Launch at login"), QString(), launchControl);
    launch->setObjectName(QStringLiteral("launchAtLoginRow"));
    launchDetail_ = detailOf(launch);

    taskbarSwitch_ = new SmallSwitch(QStringLiteral("Show in taskbar"));
    taskbarSwitch_->setObjectName(QStringLiteral("taskbarSwitch"));
    connect(taskbarSwitch_, &QAbstractButton::toggled, this, [this, &settings](bool on) {
        settings.setShowsDockIcon(on);
        syncs_.request();
    });
    auto* taskbar = new SettingsRow(QStringLiteral("Show in taskbar"), QString(), taskbarSwitch_);
    taskbar->setObjectName(QStringLiteral("taskbarRow"));
    taskbarDetail_ = detailOf(taskbar);

    traySwitch_ = new SmallSwitch(QStringLiteral("Show in system tray"));
    traySwitch_->setObjectName(QStringLiteral("traySwitch"));
    connect(traySwitch_, &QAbstractButton::toggled, this, [this, &settings](bool on) {
        settings.setShowsMenuBarIcon(on);
        syncs_.request();
    });
    auto* tray = new SettingsRow(QStringLiteral("Show in system tray"), QString(), traySwitch_);
    tray->setObjectName(QStringLiteral("trayRow"));
    trayDetail_ = detailOf(tray);

    updateGeneral();
    return new EditorialSection({.title = QStringLiteral("General"),
                                 .caption = QStringLiteral("How Vellora behaves outside its window."),
                                 .showsRule = showsRule},
                                dividedGroup({launch, taskbar, tray}));
}

void SettingsView::updateGeneral() {
    if (!launchSwitch_) return;
    // The launch row's text, switch state, enablement and the Open Login Items button all come
    // from one presentation of the login item state.
    const auto launch = SettingsPresenter::launchAtLogin(services_.loginItem.state(), services_.loginItem.failureMessage());
    setDetail(launchDetail_, launch.detail);
    setSwitch(launchSwitch_, launch.isOn, launch.tooltip);
    launchSwitch_->setEnabled(launch.isEnabled);
    openLoginItems_->setVisible(launch.showsOpenLoginItems);
    const SettingsStore& settings = services_.settings;
    // With no tray observable, a tray counts as available.
    const bool hasTray = !services_.trayIsAvailable || services_.trayIsAvailable->value();
    // Each switch's detail depends on the other setting, e.g. the taskbar text reflects whether
    // the tray icon shows, so both are refreshed together.
    const std::string taskbar =
        hasTray ? SettingsPresenter::taskbarDetail(settings.showsMenuBarIcon()) : SettingsPresenter::noTrayTaskbarDetail;
    setDetail(taskbarDetail_, taskbar);
    setSwitch(taskbarSwitch_, settings.showsDockIcon(), taskbar);
    const std::string tray =
        hasTray ? SettingsPresenter::trayDetail(settings.showsDockIcon()) : SettingsPresenter::noTrayDetail;
    setDetail(trayDetail_, tray);
    setSwitch(traySwitch_, settings.showsMenuBarIcon(), tray);
    // Without a tray, the tray switch is shown but cannot be changed.
    traySwitch_->setEnabled(hasTray);
}

// ---- Appearance ----

QWidget* SettingsView::appearanceSection(bool showsRule) {
    SettingsStore& settings = services_.settings;
    const auto appearanceTitle = [](AppAppearance appearance) { return AppearancePresenter::title(appearance); };
    // The index maps back to an appearance because the titles follow case order, as for the
    // activation picker.
    appearancePicker_ = new SegmentedPicker(titles<AppAppearance>(appearanceTitle), [&settings](int index) {
        settings.setAppAppearance(RawValues<AppAppearance>::cases[index]);
    });
    appearancePicker_->setObjectName(QStringLiteral("appearancePicker"));
    appearancePicker_->setAccessibleName(QStringLiteral("App appearance"));
    auto* theme = new SettingsRow(QStringLiteral("Theme"),
                                  QStringLiteral("Applies to every Vellora window and the dictation overlay."),
                                  appearancePicker_);

    const auto styleTitle = [](OverlayStyle style) { return AppearancePresenter::title(style); };
    overlayPicker_ = new SegmentedPicker(titles<OverlayStyle>(styleTitle), [&settings](int index) {
        settings.setOverlayStyle(RawValues<OverlayStyle>::cases[index]);
    });
    overlayPicker_->setObjectName(QStringLiteral("overlayStylePicker"));
    overlayPicker_->setAccessibleName(QStringLiteral("Dictation overlay style"));
    auto* overlay = new SettingsRow(QStringLiteral("Dictation overlay"), QString(), overlayPicker_);
    overlay->setObjectName(QStringLiteral("overlayStyleRow"));
    overlayDetail_ = detailOf(overlay);

    // dividedGroup rules the first four rows. The pill row's divider is added by hand and kept, so
    // updateAppearance can hide it together with the row.
    RowGroup* group = dividedGroup({theme, transparencyRow(), paletteRow(), overlay});
    pillDivider_ = new RowDivider;
    group->addRow(pillDivider_);
    group->addRow(pillPositionRow());
    updateAppearance();
    return new EditorialSection({.title = QStringLiteral("Appearance"), .showsRule = showsRule}, group);
}

QWidget* SettingsView::transparencyRow() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const auto secondary = ThemedLabel::systemInk(SystemColor::secondaryLabel);
    row->addWidget(new ThemedLabel(QStringLiteral("Less"), TextStyle::caption, QFont::Normal, secondary));
    translucency_ = new TranslucencySlider(services_.settings);
    translucency_->setObjectName(QStringLiteral("translucencySlider"));
    row->addWidget(translucency_, 1);
    row->addWidget(new ThemedLabel(QStringLiteral("More"), TextStyle::caption, QFont::Normal, secondary));
    // Without a compositing manager the slider changes nothing, and says why.
    auto* note = new ThemedLabel(QStringLiteral("This desktop cannot show transparency: no compositing manager runs."),
                                 TextStyle::caption, QFont::Normal, secondary);
    note->setObjectName(QStringLiteral("transparencyUnavailableNote"));
    note->setWordWrap(true);
    auto& compositor = platform::ui::Compositor::shared();
    // The note starts visible when the compositor draws opaque, and afterwards shows only on X11
    // while no compositing is active.
    note->setVisible(compositor.drawsOpaque());
    observations_.push_back(compositor.active().subscribe(
        [note, &compositor](bool active) { note->setVisible(compositor.onX11() && !active); }));
    auto* stacked = new QWidget;
    auto* column = new QVBoxLayout(stacked);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(content);
    column->addWidget(note);
    content = stacked;
    return new StackedSettingsRow(QStringLiteral("Window transparency"),
                                  QStringLiteral("How much of what is behind this window shows through it. The "
                                                 "recording overlay and the tray panel are not affected."),
                                  9, content);
}

QWidget* SettingsView::paletteRow() {
    SettingsStore& settings = services_.settings;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("paletteSwatches"));
    content->setAccessibleName(QStringLiteral("Waveform palette"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Cleared so that only this build's swatches are updated.
    swatches_.clear();
    for (const WaveformPalette palette : RawValues<WaveformPalette>::cases) {
        auto* swatch = new WaveformPaletteSwatch(palette);
        connect(swatch, &QAbstractButton::clicked, this, [&settings, palette] { settings.setWaveformPalette(palette); });
        swatches_.emplace_back(swatch);
        row->addWidget(swatch, 1);
    }
    return new StackedSettingsRow(QStringLiteral("Waveform palette"),
                                  QStringLiteral("Colours the live sound bar in the dictation overlay, and tints this "
                                                 "window and the tray panel."),
                                  10, content);
}

QWidget* SettingsView::pillPositionRow() {
    SettingsStore& settings = services_.settings;
    auto* control = new QWidget;
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    resetPill_ = borderedButton(QStringLiteral("Reset"));
    resetPill_->setObjectName(QStringLiteral("resetPill"));
    resetPill_->setAccessibleName(QStringLiteral("Reset the pill to the bottom centre"));
    // Storing no placement puts the pill back at its default position.
    connect(resetPill_, &QPushButton::clicked, this, [&settings] { settings.setPillPlacement(std::nullopt); });
    row->addWidget(resetPill_);
    arrangePill_ = borderedButton(QString());
    arrangePill_->setObjectName(QStringLiteral("arrangePill"));
    // The button flips the arranging flag, and updateAppearance retitles it from that flag.
    connect(arrangePill_, &QPushButton::clicked, this,
            [&settings] { settings.isArrangingPill().set(!settings.isArrangingPill().value()); });
    row->addWidget(arrangePill_);
    pillRow_ = new SettingsRow(QStringLiteral("Pill position"), QString(), control);
    pillRow_->setObjectName(QStringLiteral("pillPositionRow"));
    pillDetail_ = detailOf(pillRow_);
    return pillRow_;
}

void SettingsView::updateAppearance() {
    if (!appearancePicker_) return;
    SettingsStore& settings = services_.settings;
    appearancePicker_->setSelection(indexOf(settings.appAppearance()));
    // While the user holds the slider, the stored value is not pushed back into it, so it does not
    // fight the drag.
    if (!translucency_->isSliderDown()) translucency_->showValue(settings.mainWindowTranslucency());
    const QString percentage = qtText(AppearancePresenter::transparencyDescription(settings.mainWindowTranslucency()));
    translucency_->setAccessibleDescription(percentage);
    translucency_->setProperty("accessibleValue", percentage);
    // Each swatch is marked selected when its palette is the stored one.
    for (const auto& swatch : swatches_) swatch->setSelected(swatch->palette() == settings.waveformPalette());
    overlayPicker_->setSelection(indexOf(settings.overlayStyle()));
    setDetail(overlayDetail_, AppearancePresenter::overlayDetail(settings.overlayStyle()));
    // The pill row and its divider hide together for overlay styles with no pill.
    const bool showsPill = AppearancePresenter::showsPillPosition(settings.overlayStyle());
    pillDivider_->setVisible(showsPill);
    pillRow_->setVisible(showsPill);
    // Both the reset button and the arrange title depend on the stored placement and the arranging
    // flag.
    const PillPositionPresentation pill =
        AppearancePresenter::pillPosition(settings.pillPlacement(), settings.isArrangingPill().value());
    setDetail(pillDetail_, pill.detail);
    resetPill_->setVisible(pill.showsReset);
    arrangePill_->setText(qtText(pill.arrangeTitle));
}

}  // namespace quenly
