#include "app/binding/form_binder.h"

#include "app/binding/accessible_input.h"
#include "app/binding/line_drawing.h"
#include "app/binding/paint_only_keep_alive.h"
#include "forms/form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <algorithm>
#include <utility>

namespace k7 {

namespace {

// Posted when the form first changes after the widgets caught up: it is delivered once the
// handler is done. (With a keep-alive, it is held with the input while the handler waits.)
const QEvent::Type kCatchUp = static_cast<QEvent::Type>(QEvent::registerEventType());

QStringList comboItems(const QComboBox& combo) {
    QStringList items;
    items.reserve(combo.count());
    for (int i = 0; i < combo.count(); ++i) {
        items.append(combo.itemText(i));
    }
    return items;
}

QVariantList comboData(const QComboBox& combo) {
    QVariantList data;
    for (int i = 0; i < combo.count(); ++i) {
        data.append(combo.itemData(i));
    }
    return data;
}

void mirrorCombo(QComboBox& combo, const ControlState& state) {
    QVariantList wantedData = state.itemData;
    while (wantedData.size() < state.items.size()) {
        wantedData.append(QVariant());
    }
    if (comboItems(combo) != state.items || comboData(combo) != wantedData) {
        combo.clear();
        for (int i = 0; i < state.items.size(); ++i) {
            combo.addItem(state.items.at(i), wantedData.at(i));
        }
    }
    const int index = combo.findText(state.text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!combo.isEditable()) {
        combo.setCurrentIndex(index);
        return;
    }
    if (combo.currentText() == state.text) {
        return;
    }
    if (index >= 0) {
        combo.setCurrentIndex(index);
    }
    combo.setEditText(state.text);
}

// The handlers compare a combo's text exactly, case and all, and answer a text that is not in
// the list with a box of their own. So what the operator types stays as typed: Qt's default
// completer would finish "COM" as "COM1" and, ignoring case, turn "com1" into "COM1" when the
// focus leaves; without it, Enter and the focus leaving pick only an item spelt exactly alike.
void keepTypedText(QComboBox& combo) {
    combo.setCompleter(nullptr);
    combo.setInsertPolicy(QComboBox::NoInsert);  // Enter adds nothing to the list
}

// Fills a text box with the colour of a palette role of its window, enabled or not, and keeps
// its text in the window's text colour so that it stays readable on either fill.
void fillBackground(QLineEdit& edit, const QString& roleName) {
    static const QHash<QString, QPalette::ColorRole> kRoles = {
        {QStringLiteral("Base"), QPalette::Base}, {QStringLiteral("Window"), QPalette::Window}};
    const auto role = kRoles.constFind(roleName);
    if (role == kRoles.cend()) {
        return;
    }
    const QPalette window =
        edit.parentWidget() != nullptr ? edit.parentWidget()->palette() : QApplication::palette();
    QPalette filled = edit.palette();
    const QColor fill = window.color(QPalette::Active, *role);
    const QColor text = window.color(QPalette::Active, QPalette::WindowText);
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        filled.setColor(group, QPalette::Base, fill);
        filled.setColor(group, QPalette::Text, text);
    }
    if (filled != edit.palette()) {
        edit.setPalette(filled);
    }
}

void mirrorList(QListWidget& list, const QStringList& lines) {
    // The Status list mostly grows line by line: add only what is new.
    const int shown = list.count();
    bool prefix = shown <= lines.size();
    for (int i = 0; prefix && i < shown; ++i) {
        prefix = list.item(i)->text() == lines.at(i);
    }
    if (!prefix) {
        list.clear();
    }
    for (int i = list.count(); i < lines.size(); ++i) {
        list.addItem(lines.at(i));
    }
}

}  // namespace

FormBinder::FormBinder(Form& form, QWidget& root, QObject* parent) : QObject(parent), form_(form) {
    QList<QWidget*> drawings;
    for (QWidget* child : root.findChildren<QWidget*>()) {
        if (dynamic_cast<LineDrawing*>(child) != nullptr) {
            drawings.append(child);
        }
    }
    for (const QString& name : form.controlNames()) {
        QWidget* widget = root.objectName() == name ? &root : root.findChild<QWidget*>(name);
        if (widget != nullptr) {
            widgets_.insert(name, widget);
            continue;
        }
        const auto drawing = std::find_if(drawings.begin(), drawings.end(), [&](QWidget* child) {
            return dynamic_cast<LineDrawing*>(child)->drawsLine(name);
        });
        if (drawing != drawings.end()) {
            drawnLines_.insert(name, *drawing);
        } else {
            unbound_.append(name);
        }
    }
    for (const QString& name : form.controlNames()) {
        bind(name);
    }
    connect(&form, &Form::controlChanged, this, &FormBinder::changed);
    connect(&form, &Form::focusRequested, this, [this](const QString& name) {
        // A control the handler has just enabled can take the focus only once it shows so.
        catchUp();
        if (QWidget* widget = widgets_.value(name)) {
            widget->setFocus(Qt::OtherFocusReason);
            if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit()) {
                combo->lineEdit()->selectAll();
            }
        }
    });
}

void FormBinder::holdInputIn(PaintOnlyKeepAlive& keepAlive) {
    keepAlive_ = &keepAlive;
}

QStringList FormBinder::unboundControls() const {
    return unbound_;
}

void FormBinder::changed(const QString& name) {
    if (changed_.isEmpty()) {
        if (keepAlive_) {
            keepAlive_->showAfterHandler(this, [this] { catchUp(); });
        } else {
            QCoreApplication::postEvent(this, new QEvent(kCatchUp));
        }
    }
    if (!changed_.contains(name)) {
        changed_.append(name);
    }
}

bool FormBinder::event(QEvent* event) {
    if (event->type() == kCatchUp) {
        catchUp();
        return true;
    }
    return QObject::event(event);
}

void FormBinder::catchUp() {
    const QStringList names = std::exchange(changed_, {});
    for (const QString& name : names) {
        mirror(name, false);
    }
}

void FormBinder::bind(const QString& name) {
    mirror(name, true);
    if (QWidget* widget = widgets_.value(name)) {
        connectInput(name, widget);
    }
}

void FormBinder::connectInput(const QString& name, QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->isCheckable()) {
            connectTicks(name, *button);
        } else {
            // The mouse, the keys and an accessibility Press all end in a click.
            connect(button, &QAbstractButton::clicked, this, [this, name] {
                if (!fromForm(name)) {
                    input(name, [this, name] { form_.click(name); });
                }
            });
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->isEditable()) {
            keepTypedText(*combo);
        }
        // Typed, pasted, dropped, picked or set through the accessibility interface alike.
        connect(combo, &QComboBox::editTextChanged, this, [this, name](const QString& text) {
            if (!fromForm(name)) {
                input(name, [this, name, text] { form_.setText(name, text); });
            }
        });
        connect(combo, &QComboBox::currentIndexChanged, this, [this, name, combo](int index) {
            if (!fromForm(name) && !combo->isEditable() && index >= 0) {
                const QString text = combo->itemText(index);
                input(name, [this, name, text] { form_.setText(name, text); });
            }
        });
        connect(combo, &QComboBox::activated, this, [this, name] {
            if (!fromForm(name)) {
                input(name, [this, name] { form_.click(name); });
            }
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Not textEdited: text set through the accessibility interface emits only this.
        connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& text) {
            if (!fromForm(name)) {
                input(name, [this, name, text] { form_.setText(name, text); });
            }
        });
    }
}

// A check box ticked or an option picked is input whatever brought it: the mouse and the keys
// click the box, an accessibility Toggle only toggles it. So the change itself goes to the
// form, with the box's click handler, once; an option button that goes off because another one
// was picked only follows in the form. The click that made the change comes afterwards and is
// not a second one; a click that changed nothing (an option picked again) still is a click.
void FormBinder::connectTicks(const QString& name, QAbstractButton& button) {
    connect(&button, &QAbstractButton::pressed, this,
            [this, name, &button] { checkedAtPress_.insert(name, button.isChecked()); });
    connect(&button, &QAbstractButton::toggled, this, [this, name, &button](bool on) {
        if (fromForm(name)) {
            return;
        }
        const bool exclusive =
            button.group() != nullptr ? button.group()->exclusive() : button.autoExclusive();
        const bool clicked = on || !exclusive;
        input(name, [this, name, on, clicked] {
            form_.setChecked(name, on);
            if (clicked) {
                form_.click(name);
            }
        });
    });
    connect(&button, &QAbstractButton::clicked, this, [this, name](bool checked) {
        const auto before = checkedAtPress_.constFind(name);
        const bool unchanged = before != checkedAtPress_.cend() && *before == checked;
        checkedAtPress_.remove(name);
        if (unchanged && !fromForm(name)) {
            input(name, [this, name] { form_.click(name); });
        }
    });
}

// Input reaches the form at once, unless a handler is waiting on the dispenser: then it is held
// with the clicks and keys and goes in, with the value it carried, once the handler is done.
// Whatever the handler wrote meanwhile, the form then changes to what the widget was last
// given, and the widget follows the form again. Input behind a modal dialog never goes in, as a
// click there never comes (a Press whose click Qt delivers after a dialog opened, for one): the
// widget shows the form again.
void FormBinder::input(const QString& name, std::function<void()> toForm) {
    if (QWidget* widget = widgets_.value(name); widget != nullptr && behindModalDialog(*widget)) {
        changed(name);
        return;
    }
    auto deliver = [this, toForm = std::move(toForm)] {
        toForm();
        // The handler is done: the windows show what it left.
        if (keepAlive_) {
            keepAlive_->showHandlersWork();
        }
        catchUp();
    };
    if (keepAlive_) {
        keepAlive_->hold(this, std::move(deliver));
    } else {
        deliver();
    }
}

void FormBinder::mirror(const QString& name, bool initial) {
    const ControlState& state = form_.control(name);
    if (const QPointer<QWidget> drawing = drawnLines_.value(name)) {
        dynamic_cast<LineDrawing*>(drawing.data())->setLineVisible(name, state.visible);
        return;
    }
    QWidget* widget = widgets_.value(name);
    if (widget == nullptr) {
        return;
    }
    mirroring_.append(name);
    if (widget->testAttribute(Qt::WA_ForceDisabled) == state.enabled) {
        widget->setEnabled(state.enabled);
    }
    if (widget->parentWidget() != nullptr && widget->isHidden() == state.visible) {
        widget->setVisible(state.visible);
    }
    // A caption the form leaves empty keeps the .ui file's text when the window opens.
    const bool takeText = !initial || !state.text.isEmpty();

    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        mirrorCombo(*combo, state);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        mirrorList(*list, state.items);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (edit->text() != state.text) {
            edit->setText(state.text);
        }
        fillBackground(*edit, state.background);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (takeText && button->text() != state.text) {
            button->setText(state.text);
        }
        if (button->isCheckable() && button->isChecked() != state.checked) {
            button->setChecked(state.checked);
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        if (takeText && group->title() != state.text) {
            group->setTitle(state.text);
        }
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (takeText && label->text() != state.text) {
            label->setText(state.text);
        }
        // A value label is named after its caption for screen readers; its value goes along
        // as the description, since a label has no accessible value of its own.
        if (!label->accessibleName().isEmpty() && label->accessibleName() != label->text()) {
            label->setAccessibleDescription(label->text());
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < std::min<int>(tabs->count(), state.items.size()); ++i) {
            if (!state.items.at(i).isEmpty()) {
                tabs->setTabText(i, state.items.at(i));
            }
        }
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
        if (takeText && text->toPlainText() != state.text) {
            text->setPlainText(state.text);
        }
    }
    mirroring_.removeOne(name);
}

}  // namespace k7
