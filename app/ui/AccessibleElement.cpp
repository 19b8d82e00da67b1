/*
 * Gives chosen widgets custom accessibility interfaces through one Qt accessible factory,
 * installed on first use. The public calls mark a widget with a dynamic property or enter it in a
 * table of drawn-element lists. The factory reads those marks whenever Qt asks for an interface,
 * checking containers first, then combined, hidden and selectable buttons. A container exposes
 * each drawn element as a child interface that is registered with Qt and reused by index. Qt keeps
 * interfaces once made, so marks must come before the first query, or the kept interface must be
 * dropped as setHidden does.
 */
#include "app/ui/AccessibleElement.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace quenly {

namespace {

// These are the dynamic property names the factory reads; for the selected property, being present
// at all marks a selectable button.
constexpr const char* combinedProperty = "quenlyAccessibleCombined";
constexpr const char* hiddenProperty = "quenlyAccessibleHidden";
constexpr const char* selectedProperty = "quenlyAccessibleSelected";

// What containers list, by widget; removed with the widget.
std::map<const QWidget*, AccessibleElement::DrawnElements>& containers() {
    // The static is built on first use; an entry is erased when its widget emits destroyed (see
    // container).
    static std::map<const QWidget*, AccessibleElement::DrawnElements> table;
    return table;
}

// Reports the widget as static text with no children, so its accessible name stands for everything
// inside it.
class CombinedAccessible : public QAccessibleWidget {
public:
    explicit CombinedAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// No role, no text, the invisible state and no children leave assistive tools nothing to read
// under the widget.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        QAccessible::State hidden;
        hidden.invisible = true;
        return hidden;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// A push button whose state carries selected (and selectable) while selected, and
// checkable and checked as Qt's own button interface does.
class SelectableButtonAccessible : public QAccessibleWidget {
public:
    explicit SelectableButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        const QString text = QAccessibleWidget::text(kind);
        // Falls back to the button's visible text when no accessible name was set.
        return kind == QAccessible::Name && text.isEmpty() ? button()->text() : text;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selected = button()->property(selectedProperty).toBool();
        state.selectable = state.selected;
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        return state;
    }
    // Lists press ahead of the base widget's actions; pressing clicks the button, so it behaves as
    // a real click.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            button()->click();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A child with no QObject of its own. It answers from a copy of its Drawn entry, which the
// container refreshes on each lookup, and it turns invalid once its widget is gone.
class DrawnAccessible : public QAccessibleInterface {
public:
    DrawnAccessible(QAccessibleInterface* container, QWidget* widget, AccessibleElement::Drawn element)
        : container_(container), widget_(widget), element_(std::move(element)) {}

    bool isValid() const override { return !widget_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return container_->window(); }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return container_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return element_.label;
        if (kind == QAccessible::Value) return element_.value;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!widget_) return {};
        // Maps the widget-local rect to screen coordinates. For example, rect (10, 20, 30, 8) in a
        // widget at global (100, 200) gives (110, 220, 30, 8).
        return QRect(widget_->mapToGlobal(element_.rect.topLeft()), element_.rect.size());
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override { return {}; }

    void setElement(AccessibleElement::Drawn element) { element_ = std::move(element); }

private:
    QAccessibleInterface* container_;
    QPointer<QWidget> widget_;
    AccessibleElement::Drawn element_;
};

// Exposes the drawn elements as Chart children. It asks the table for the current list on every
// call, so the count and contents follow what the widget draws now.
class ContainerAccessible : public QAccessibleWidget {
public:
    explicit ContainerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Chart) {}
    ~ContainerAccessible() override {
        // The children are registered with Qt, so they are removed through Qt by id.
        for (const auto& [index, id] : children_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return static_cast<int>(elements().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto drawn = elements();
        if (index < 0 || index >= static_cast<int>(drawn.size())) return nullptr;
        // One interface per place, kept up to date with what the place now shows.
        if (const auto known = children_.find(index); known != children_.end()) {
            auto* element = static_cast<DrawnAccessible*>(QAccessible::accessibleInterface(known->second));
            element->setElement(drawn[index]);
            return element;
        }
        // First request for this index. The const_cast lets the child name this container as its
        // parent.
        auto* element = new DrawnAccessible(const_cast<ContainerAccessible*>(this), widget(), drawn[index]);
        // Registering puts the child in Qt's registry, and the stored id finds the same interface
        // on later calls.
        children_.emplace(index, QAccessible::registerAccessibleInterface(element));
        return element;
    }
    // Only children already made by child() are known; any other interface gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : children_) {
            if (QAccessible::accessibleInterface(id) == child) return index;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Hit-testing happens in widget coordinates, and where rects overlap the first listed
        // element wins.
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        const auto drawn = elements();
        for (int i = 0; i < static_cast<int>(drawn.size()); ++i) {
            if (drawn[i].rect.contains(local)) return child(i);
        }
        return nullptr;
    }

private:
    // Returns an empty list when the widget has no entry, for example after its entry was erased
    // on destruction.
    std::vector<AccessibleElement::Drawn> elements() const {
        const auto found = containers().find(widget());
        return found == containers().end() ? std::vector<AccessibleElement::Drawn>{} : found->second();
    }

    // Mutable because Qt's child() is const, yet it creates children on demand.
    mutable std::map<int, QAccessible::Id> children_;
};

// Asked for each class name of the object's meta-object chain.
QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // The marks are checked in this fixed order, so a container that is also marked combined or
    // hidden still becomes a container.
    if (containers().contains(widget)) return new ContainerAccessible(widget);
    if (widget->property(combinedProperty).toBool()) return new CombinedAccessible(widget);
    if (widget->property(hiddenProperty).toBool()) return new HiddenAccessible(widget);
    // Uses isValid rather than toBool, so a button marked selectable but not selected still gets
    // this interface.
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->property(selectedProperty).isValid()) {
        return new SelectableButtonAccessible(button);
    }
    return nullptr;
}

// An interface made before the widget's property was set (Qt makes one when a
// constructor announces its text) is dropped, so the factory decides at the next query.
void renewInterface(QWidget& widget) {
    // Deletes whatever interface Qt holds for the widget, so the next query runs the factory
    // again.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&widget)));
}

void installFactory() {
    // The static initialiser runs only on the first call, so the factory is installed once however
    // often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleFor);
        return true;
    }();
    (void)installed;
}

}  // namespace

void AccessibleElement::combine(QWidget& widget, const QString& label) {
    installFactory();
    // Before the name: naming the widget may already ask for its interface.
    widget.setProperty(combinedProperty, true);
    widget.setAccessibleName(label);
}

void AccessibleElement::container(QWidget& widget, DrawnElements elements) {
    installFactory();
    // Replaces any earlier list for the same widget.
    containers()[&widget] = std::move(elements);
    // Captures only the address as a key, since the lambda runs during destruction and never
    // touches the widget.
    QObject::connect(&widget, &QObject::destroyed, [key = &widget] { containers().erase(key); });
}

void AccessibleElement::hide(QWidget& widget) { setHidden(widget, true); }

void AccessibleElement::setHidden(QWidget& widget, bool hidden) {
    installFactory();
    widget.setProperty(hiddenProperty, hidden);
    // Qt may already hold an interface made before this property changed, so it is dropped to let
    // the factory choose again.
    renewInterface(widget);
}

void AccessibleElement::selectable(QAbstractButton& button) {
    installFactory();
    // Unlike setHidden, this does not drop an interface Qt already holds.
    button.setProperty(selectedProperty, false);
}

void AccessibleElement::setSelected(QAbstractButton& button, bool selected) {
    // An unchanged value sends no event, so listeners hear only real changes.
    if (button.property(selectedProperty).toBool() == selected) return;
    button.setProperty(selectedProperty, selected);
    // The event's state carries only which flag changed, not its new value; listeners read state()
    // again for that.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(&button, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace quenly
