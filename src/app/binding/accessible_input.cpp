#include "app/binding/accessible_input.h"

#include "app/binding/paint_only_keep_alive.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace k7 {

namespace {

// The window property naming the keep-alive that holds its accessibility actions.
constexpr char kKeepAliveProperty[] = "k7HeldAccessibleActions";

bool creatingQtInterface = false;

PaintOnlyKeepAlive* keepAliveOf(const QWidget& widget) {
    return qobject_cast<PaintOnlyKeepAlive*>(
        widget.window()->property(kKeepAliveProperty).value<QObject*>());
}

// Stands in front of Qt's own accessibility interface of a control: reads go to it unchanged,
// actions that act pass the window's gate first. Qt's interface stays in Qt's cache under its
// own id; this one goes with it.
class GatedInterface final : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleEditableTextInterface,
                             public QAccessibleValueInterface {
public:
    explicit GatedInterface(QAccessibleInterface* qt)
        : qt_(qt), qtId_(QAccessible::uniqueId(qt)), object_(qt->object()) {}
    // Qt's interface goes with this one, unless Qt has let it go already (its cache is emptied
    // in no particular order when the application ends).
    ~GatedInterface() override {
        if (qtStillThere()) {
            QAccessible::deleteAccessibleInterface(qtId_);
        }
    }

    bool isValid() const override { return qtStillThere() && qt_->isValid(); }
    // Asked by Qt's cache as it lets this interface go, perhaps after Qt's own went.
    QObject* object() const override { return object_; }
    QWindow* window() const override { return qt_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        return qt_->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return qt_->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return qt_->childAt(x, y); }
    QAccessibleInterface* parent() const override { return qt_->parent(); }
    QAccessibleInterface* child(int index) const override { return qt_->child(index); }
    int childCount() const override { return qt_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return qt_->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return qt_->text(t); }
    void setText(QAccessible::Text t, const QString& text) override {
        act([t, text](QAccessibleInterface& qt) { qt.setText(t, text); });
    }
    QRect rect() const override { return qt_->rect(); }
    QAccessible::Role role() const override { return qt_->role(); }
    QAccessible::State state() const override { return qt_->state(); }
    QColor foregroundColor() const override { return qt_->foregroundColor(); }
    QColor backgroundColor() const override { return qt_->backgroundColor(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        void* qtPart = qt_->interface_cast(type);
        if (qtPart == nullptr) {
            return nullptr;
        }
        switch (type) {
            case QAccessible::ActionInterface:
                return static_cast<QAccessibleActionInterface*>(this);
            case QAccessible::EditableTextInterface:
                return static_cast<QAccessibleEditableTextInterface*>(this);
            case QAccessible::ValueInterface:
                return static_cast<QAccessibleValueInterface*>(this);
            default:
                return qtPart;
        }
    }

    // Actions.
    QStringList actionNames() const override { return qt_->actionInterface()->actionNames(); }
    QString localizedActionName(const QString& name) const override {
        return qt_->actionInterface()->localizedActionName(name);
    }
    QString localizedActionDescription(const QString& name) const override {
        return qt_->actionInterface()->localizedActionDescription(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return qt_->actionInterface()->keyBindingsForAction(name);
    }
    void doAction(const QString& name) override {
        act([name](QAccessibleInterface& qt) { qt.actionInterface()->doAction(name); });
    }

    // Editable text.
    void deleteText(int start, int end) override {
        act([=](QAccessibleInterface& qt) { qt.editableTextInterface()->deleteText(start, end); });
    }
    void insertText(int offset, const QString& text) override {
        act([=](QAccessibleInterface& qt) {
            qt.editableTextInterface()->insertText(offset, text);
        });
    }
    void replaceText(int start, int end, const QString& text) override {
        act([=](QAccessibleInterface& qt) {
            qt.editableTextInterface()->replaceText(start, end, text);
        });
    }

    // Value.
    QVariant currentValue() const override { return qt_->valueInterface()->currentValue(); }
    void setCurrentValue(const QVariant& value) override {
        act([value](QAccessibleInterface& qt) { qt.valueInterface()->setCurrentValue(value); });
    }
    QVariant maximumValue() const override { return qt_->valueInterface()->maximumValue(); }
    QVariant minimumValue() const override { return qt_->valueInterface()->minimumValue(); }
    QVariant minimumStepSize() const override { return qt_->valueInterface()->minimumStepSize(); }

private:
    // Behind a modal dialog the action is dropped, as a click is; while a handler waits it is
    // held and carried out afterwards on what the window then shows, again only if no modal
    // dialog has opened over it meanwhile.
    void act(std::function<void(QAccessibleInterface&)> action) {
        auto* widget = qobject_cast<QWidget*>(object());
        if (widget == nullptr || behindModalDialog(*widget)) {
            return;
        }
        const QPointer<QWidget> target(widget);
        auto carryOut = [target, action = std::move(action)] {
            if (target.isNull() || behindModalDialog(*target)) {
                return;
            }
            auto* gated =
                dynamic_cast<GatedInterface*>(QAccessible::queryAccessibleInterface(target));
            if (gated != nullptr) {
                action(*gated->qt_);
            }
        };
        if (PaintOnlyKeepAlive* keepAlive = keepAliveOf(*widget)) {
            keepAlive->hold(widget, std::move(carryOut));
        } else {
            carryOut();
        }
    }

    bool qtStillThere() const { return QAccessible::accessibleInterface(qtId_) == qt_; }

    QAccessibleInterface* qt_;
    QAccessible::Id qtId_;
    QPointer<QObject> object_;
};

// Qt asks the factories installed last first. For a widget of a window whose actions are
// held, this one has Qt make its own interface (its factory does, while this one steps aside)
// and puts the gate in front of it. Qt's cache then holds two interfaces for one control, the
// gate as the control's own: a Qt built with its internal assertions on stops there (Debian's
// is built without them). Qt's widget interfaces, which check the control's state, are not
// exported, so there is no other way in front of them.
QAccessibleInterface* gatedInterfaceFactory(const QString& /*className*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (creatingQtInterface || widget == nullptr || keepAliveOf(*widget) == nullptr) {
        return nullptr;
    }
    creatingQtInterface = true;
    QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(object);
    creatingQtInterface = false;
    if (qt == nullptr || dynamic_cast<GatedInterface*>(qt) != nullptr) {
        return nullptr;
    }
    return new GatedInterface(qt);
}

}  // namespace

bool behindModalDialog(const QWidget& widget) {
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
        return false;
    }
    // The modal window itself, and windows opened from it, take input.
    for (const QWidget* window = widget.window(); window != nullptr;) {
        if (window == modal) {
            return false;
        }
        const QWidget* owner = window->parentWidget();
        window = owner != nullptr ? owner->window() : nullptr;
    }
    return true;
}

void holdAccessibleActions(QWidget& window, PaintOnlyKeepAlive& keepAlive) {
    QAccessible::installFactory(gatedInterfaceFactory);
    window.setProperty(kKeepAliveProperty, QVariant::fromValue<QObject*>(&keepAlive));
    // A keep-alive that goes before its window leaves the window's actions to go through as
    // they come, not to a keep-alive that is no more.
    QObject::connect(&keepAlive, &QObject::destroyed, &window,
                     [&window] { window.setProperty(kKeepAliveProperty, QVariant()); });
    // Interfaces Qt made before the window's actions were held make way for gated ones.
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        QAccessibleInterface* known = QAccessible::queryAccessibleInterface(widget);
        if (known != nullptr && dynamic_cast<GatedInterface*>(known) == nullptr) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
            QAccessible::queryAccessibleInterface(widget);
        }
    }
}

}  // namespace k7
