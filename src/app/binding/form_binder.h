#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace k7 {

class Form;
class PaintOnlyKeepAlive;

// Ties a widget-free form to the widgets of the same object names under a root widget.
//
// Form to widgets: enabled, visible, text (captions, typed text, a combo's edit text), list
// lines, combo items with their data, and check state. Static captions stay as the .ui file has
// them unless the form carries a text of its own.
// Widgets to form, whatever the source (mouse, keys, paste, drag and drop, an accessibility
// action): clicks go to Form::click, combo and line text to Form::setText, ticks of check and
// option boxes to Form::setChecked followed by their click. A value written from the form is
// never sent back to it, and no input reaches the form while a handler waits: the binder hands
// it to the keep-alive it is given, which holds it until the handler is done. Focus requests of
// the form move the keyboard focus.
//
// The widgets take the form's state when the window can next paint: once the handler that
// changed it is done, or in a wait's repaint, not at each step on the way. A control whose state
// ends up as the widget already shows it is not touched, so a Status list refilled with the
// same lines, a counter set to the same number or a drawing left as it was tell nobody of a
// change and cause no repaint.
class FormBinder : public QObject {
    Q_OBJECT
public:
    FormBinder(Form& form, QWidget& root, QObject* parent = nullptr);

    Form& form() { return form_; }
    QWidget* widget(const QString& name) const { return widgets_.value(name); }
    // Form controls that no widget shows (timers, serial port and the like never get here).
    QStringList unboundControls() const;

    // Where input waits while a handler waits on the dispenser. Without one, input reaches the
    // form at once.
    void holdInputIn(PaintOnlyKeepAlive& keepAlive);

protected:
    bool event(QEvent* event) override;

private:
    void bind(const QString& name);
    void changed(const QString& name);
    // Brings every widget whose control changed in line with the form.
    void catchUp();
    void connectInput(const QString& name, QWidget* widget);
    void connectTicks(const QString& name, QAbstractButton& button);
    void input(const QString& name, std::function<void()> toForm);
    void mirror(const QString& name, bool initial);
    bool fromForm(const QString& name) const { return mirroring_.contains(name); }

    Form& form_;
    QPointer<PaintOnlyKeepAlive> keepAlive_;
    QHash<QString, QPointer<QWidget>> widgets_;
    QHash<QString, QPointer<QWidget>> drawnLines_;
    QStringList unbound_;
    QStringList mirroring_;  // controls being written from the form right now
    QHash<QString, bool> checkedAtPress_;
    QStringList changed_;  // controls changed in the form since the widgets last caught up
};

}  // namespace k7
