/*
 * Builds the Macros settings section and rebuilds its body whenever the settings' bindings or the
 * model's state change. Each user action runs through change, which applies one model step and
 * then asks redraws_ to redraw, so widgets are never patched in place. redraw retires the old body
 * and builds the binding rows, the draft row or the add row, and then either the typing
 * confirmation or the message line. One capture session, recorder_, serves every shortcut recorder
 * of the section; its callbacks are wired in showEvent, and any start of recording clears the
 * model's pending shortcut and message.
 */
#include "app/ui/MacrosSettingsSection.hpp"

#include "app/SettingsStore.hpp"
#include "app/ui/EditorialSection.hpp"
#include "app/ui/MacroAddRow.hpp"
#include "app/ui/MacroShortcutRecorder.hpp"
#include "app/ui/MainRowIconButton.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RetiredWidget.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/RowGroup.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/SettingsButtons.hpp"
#include "app/ui/ThemedLabel.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace quenly {

namespace {

using Target = MacroShortcutCaptureSession::Target;

constexpr QSize iconButtonSize{26, 24};
constexpr int pickerWidth = 180;

// The confirmation strip's rounded surface.
class SurfaceStrip : public QWidget {
protected:
    // Paints the shared main surface with a 12-pixel corner radius over the whole strip.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintMainSurface(painter, QRectF(rect()), ThemeEnvironment::of(this), 12);
    }
};

// With reservesTwoLines the label is top-aligned at a fixed height of two line spacings, so rows
// with a picker keep one height whether the detail takes one line or two.
QLabel* detailLabel(GlobeChordAction action, bool reservesTwoLines) {
    auto* label = new ThemedLabel(qtText(MacrosSectionModel::detail(action)), TextStyle::caption, QFont::Normal,
                                  ThemedLabel::systemInk(SystemColor::secondaryLabel));
    label->setObjectName(QStringLiteral("macroDetail"));
    label->setWrapping();
    if (reservesTwoLines) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFixedHeight(2 * QFontMetrics(label->font()).lineSpacing());
    }
    return label;
}

}  // namespace

// Tests can pass their own Store; otherwise the model edits the settings directly. redraws_ calls
// redraw on request.
MacrosSettingsSection::MacrosSettingsSection(SettingsStore& settings, bool showsRule,
                                             std::optional<MacrosSectionModel::Store> store, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      model_(store.value_or(MacrosSectionModel::Store::of(settings))),
      body_(new QWidget),
      bodyLayout_(new QVBoxLayout(body_)),
      redraws_(this, [this] { redraw(); }) {
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(9);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EditorialSection(
        {.title = QStringLiteral("Macros"),
         .caption = QStringLiteral("System-wide keyboard shortcuts for the commands Vellora already has."),
         .footnote = QStringLiteral(
             "Click a shortcut and press the keys you want; Escape leaves it unchanged. A macro only ever runs one of "
             "the commands above: there is no shell command, no text expansion, and nothing typed on your behalf "
             "behind one. Keys are physical keys, and your trigger key still starts dictation on its own."),
         .showsRule = showsRule},
        body_));
    // The first build runs before the observers are attached, so it does not depend on a
    // notification.
    redraw();
    // Every change to the bindings redraws, including the ones the model's own edits cause.
    observations_.push_back(settings.subscribeMacroBindings([this](const MacroBindings&) { redraws_.request(); }));
    observations_.push_back(recorder_.target.subscribe([this](const std::optional<Target>& target) {
        // Only the start of a recording clears the pending shortcut and message; the end of one
        // does nothing here.
        if (target) change([this] { model_.recordingStarted(); });
    }));
}

MacrosSettingsSection::~MacrosSettingsSection() {
    // Dropping the subscriptions first keeps binding and session notifications from reaching a
    // section that is being destroyed.
    observations_.clear();
    // The recorders go first: ending the capture redraws them, and their window is going.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // Ending the capture last lets the session put everything back after the recorders, which
    // would otherwise be redrawn, are gone.
    recorder_.end();
}

void MacrosSettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set on every show, so the session reaches this section's settings and model however the
    // section was built.
    recorder_.settings = &settings_;
    recorder_.onCapture = [this](const Target& target, const MacroShortcut& shortcut) {
        change([&] { model_.handleRecorded(target, shortcut); });
    };
    recorder_.onRefusal = [this](const MacroBindingIssue& issue) { change([&] { model_.refused(issue); }); };
}

void MacrosSettingsSection::change(const std::function<void()>& step) {
    step();
    redraws_.request();
}

// Old widgets are handed to retireWidget instead of being deleted here.
void MacrosSettingsSection::redraw() {
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
    auto* group = new RowGroup;
    group->setObjectName(QStringLiteral("macroRows"));
    const auto rows = MacroPresentation::rows(settings_.macroBindings());
    // A divider goes between binding rows, and one more always separates the last row from the add
    // or draft row.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (index > 0) group->addRow(new RowDivider);
        group->addRow(macroRow(rows[index]));
    }
    group->addRow(new RowDivider);
    if (const auto& draft = model_.draft()) {
        group->addRow(draftRow(*draft));
    } else {
        auto* add = new MacroAddRow(model_.canAdd());
        connect(add, &QAbstractButton::clicked, this, [this] {
            change([this] {
                // Recording starts only when the draft actually opened; at the maximum count
                // nothing starts.
                if (model_.beginDraft()) recorder_.begin(Target::draft());
            });
        });
        group->addRow(add);
    }
    bodyLayout_->addWidget(group);
    // The confirmation takes precedence over the message line. currentAction can be dereferenced
    // because shownConfirmation returns a value only when that action exists.
    if (const auto pending = model_.shownConfirmation()) {
        bodyLayout_->addWidget(typingConfirmation(*pending, *model_.currentAction(pending->target)));
    } else if (const auto& issue = model_.issue()) {
        bodyLayout_->addWidget(messageLine(*issue));
    }
}

QComboBox* MacrosSettingsSection::actionPicker(const QString& label, GlobeChordAction selection,
                                               std::function<void(GlobeChordAction)> chosen) {
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("macroActionPicker"));
    picker->setAccessibleName(label);
    picker->setFixedWidth(pickerWidth);
    picker->setFont(textFont(TextStyle::callout));
    const auto& actions = RawValues<GlobeChordAction>::cases;
    // Items follow the order of RawValues cases, so an item's index maps straight back to its
    // action.
    for (const GlobeChordAction action : actions) picker->addItem(qtText(title(action)));
    picker->setCurrentIndex(static_cast<int>(std::find(actions.begin(), actions.end(), selection) - actions.begin()));
    // QComboBox emits activated only for a user's choice, so setting the initial index does not
    // trigger an edit.
    connect(picker, &QComboBox::activated, this, [this, chosen = std::move(chosen)](int index) {
        change([&] { chosen(RawValues<GlobeChordAction>::cases.at(index)); });
    });
    return picker;
}

QWidget* MacrosSettingsSection::macroRow(const MacroRowPresentation& row) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("macro.") + qtText(row.id));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(16);
    auto* texts = new QVBoxLayout;
    // Factory rows stack a title above the detail, while other rows stack a picker with a two-line
    // detail, each with its own spacing.
    texts->setSpacing(row.isFactoryBinding ? 2 : 5);
    if (row.isFactoryBinding) {
        auto* heading = new ThemedLabel(qtText(title(row.action)), TextStyle::callout, QFont::Medium);
        heading->setObjectName(QStringLiteral("macroTitle"));
        texts->addWidget(heading);
    } else {
        texts->addWidget(actionPicker(QStringLiteral("Command for ") + qtText(row.shortcut.displayName()), row.action,
                                      [this, row](GlobeChordAction action) { model_.setAction(row, action); }));
    }
    texts->addWidget(detailLabel(row.action, !row.isFactoryBinding));
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    // A new recorder is built on every redraw; since it reads the session's target when created, a
    // recording under way stays visible across redraws.
    auto* recorder = new MacroShortcutRecorder(row.shortcut, Target::binding(row.id),
                                               qtText(row.shortcutAccessibilityLabel()), recorder_);
    recorder->setObjectName(QStringLiteral("macroRecorder"));
    recorder->setTheme(ThemeEnvironment::of(this));
    layout->addWidget(recorder);
    layout->addWidget(trailingControl(row));
    return view;
}

QWidget* MacrosSettingsSection::trailingControl(const MacroRowPresentation& row) {
    // Non-factory rows can be removed; factory rows can only be restored.
    if (!row.isFactoryBinding) {
        auto* remove = new MainRowIconButton("minus.circle", QStringLiteral("Remove ") + qtText(row.shortcut.displayName()),
                                             MainRowIconButton::Role::destructive, iconButtonSize);
        remove->setObjectName(QStringLiteral("macroRemove"));
        connect(remove, &QAbstractButton::clicked, this, [this, row] { change([&] { model_.remove(row); }); });
        return remove;
    }
    auto* restore = new MainRowIconButton("arrow.uturn.backward", qtText(row.restoreLabel()),
                                          MainRowIconButton::Role::plain, iconButtonSize);
    restore->setObjectName(QStringLiteral("macroRestore"));
    connect(restore, &QAbstractButton::clicked, this, [this, row] { change([&] { model_.restore(row); }); });
    // At its factory shortcut there is nothing to restore: it keeps its place, unseen, unreachable.
    QSizePolicy keepsPlace = restore->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    restore->setSizePolicy(keepsPlace);
    restore->setVisible(!MacrosSectionModel::isAtFactoryShortcut(row));
    return restore;
}

// The draft row is rebuilt on every redraw from the model's draft, so its picker and recorder
// always show the current draft.
QWidget* MacrosSettingsSection::draftRow(const MacroDraft& draft) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("macroDraft"));
    view->setAccessibleName(QStringLiteral("New macro"));
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(16, 12, 16, 12);
    stack->setSpacing(10);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(new ThemedLabel(QStringLiteral("New macro"), TextStyle::callout, QFont::Medium));
    heading->addWidget(detailLabel(draft.action, true));
    stack->addLayout(heading);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    controls->addWidget(actionPicker(QStringLiteral("Command for the new macro"), draft.action,
                                     [this](GlobeChordAction action) { model_.setDraftAction(action); }));
    auto* recorder = new MacroShortcutRecorder(draft.shortcut, Target::draft(), QStringLiteral("Shortcut for the new macro"),
                                               recorder_);
    recorder->setObjectName(QStringLiteral("draftRecorder"));
    recorder->setTheme(ThemeEnvironment::of(this));
    controls->addWidget(recorder);
    controls->addStretch(1);
    QPushButton* cancel = borderedButton(QStringLiteral("Cancel"), TextStyle::caption);
    cancel->setObjectName(QStringLiteral("draftCancel"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        change([this] {
            // Only a recording of the draft is ended; a recording of another row keeps running.
            if (recorder_.target.value() == Target::draft()) recorder_.end();
            model_.cancelDraft();
        });
    });
    controls->addWidget(cancel);
    QPushButton* add = prominentButton(QStringLiteral("Add"), TextStyle::caption);
    add->setObjectName(QStringLiteral("draftAdd"));
    // Add and the Return and Enter shortcuts stay disabled until the draft has a shortcut; commit
    // also does nothing without one.
    add->setEnabled(draft.shortcut.has_value());
    const auto commit = [this] { change([this] { model_.commit(); }); };
    connect(add, &QPushButton::clicked, this, commit);
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // The shortcuts belong to the draft row but act window-wide, so Return anywhere in the
        // window adds the draft while its row exists.
        auto* shortcut = new QShortcut(QKeySequence(key), view, commit, Qt::WindowShortcut);
        shortcut->setEnabled(draft.shortcut.has_value());
    }
    controls->addWidget(add);
    stack->addLayout(controls);
    return view;
}

QWidget* MacrosSettingsSection::typingConfirmation(const MacrosSectionModel::PendingTypingShortcut& pending,
                                                   GlobeChordAction action) {
    auto* strip = new SurfaceStrip;
    strip->setObjectName(QStringLiteral("typingConfirmation"));
    strip->setAccessibleName(QStringLiteral("Confirm typing shortcut"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(new SymbolView("keyboard", 13, ThemedLabel::systemInk(SystemColor::secondaryLabel)));
    // The warning is built from the pending shortcut and the action its macro has at the moment.
    auto* warning = new ThemedLabel(qtText(MacroPresentation::typingWarning(pending.shortcut, action)),
                                    TextStyle::caption);
    warning->setObjectName(QStringLiteral("typingWarning"));
    warning->setWrapping();
    row->addWidget(warning, 1);
    row->addSpacing(8);
    QPushButton* cancel = borderedButton(QStringLiteral("Cancel"), TextStyle::caption);
    cancel->setObjectName(QStringLiteral("typingCancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { change([this] { model_.cancelTyping(); }); });
    row->addWidget(cancel);
    QPushButton* use = borderedButton(QStringLiteral("Use ") + qtText(pending.shortcut.displayName()), TextStyle::caption);
    use->setObjectName(QStringLiteral("typingUse"));
    // Confirming applies the held shortcut; Cancel drops it without storing anything.
    connect(use, &QPushButton::clicked, this, [this] { change([this] { model_.confirmTyping(); }); });
    row->addWidget(use);
    return strip;
}

QWidget* MacrosSettingsSection::messageLine(const std::string& issue) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("macroMessage"));
    // The accessible name starts with "Macro not changed." so assistive tools say why the message
    // appeared.
    line->setAccessibleName(QStringLiteral("Macro not changed. ") + qtText(issue));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    const auto red = ThemedLabel::systemInk(SystemColor::red);
    row->addWidget(new SymbolView("exclamationmark.circle", 11, red), 0, Qt::AlignTop);
    auto* text = new ThemedLabel(qtText(issue), TextStyle::caption, QFont::Normal, red);
    text->setObjectName(QStringLiteral("macroMessageText"));
    text->setWrapping();
    row->addWidget(text, 1);
    return line;
}

}  // namespace quenly
