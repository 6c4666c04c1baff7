#include "forms/form.h"

#include <stdexcept>

namespace k7 {

namespace {

// Sets `field` to `value`; whether that changed it.
template <typename T>
bool assignChanged(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

}  // namespace

Form::Form(const QString& windowName, QObject* parent) : QObject(parent) {
    setObjectName(windowName);
}

void Form::declare(const QString& name, ControlState initial) {
    if (!controls_.contains(name)) {
        order_.append(name);
    }
    controls_.insert(name, std::move(initial));
}

const ControlState& Form::control(const QString& name) const {
    const auto found = controls_.constFind(name);
    if (found == controls_.cend()) {
        throw std::logic_error(
            QStringLiteral("%1 has no control %2").arg(objectName(), name).toStdString());
    }
    return *found;
}

ControlState& Form::mutableControl(const QString& name) {
    const auto found = controls_.find(name);
    if (found == controls_.end()) {
        throw std::logic_error(
            QStringLiteral("%1 has no control %2").arg(objectName(), name).toStdString());
    }
    return *found;
}

void Form::setEnabled(const QString& name, bool enabled) {
    if (assignChanged(mutableControl(name).enabled, enabled)) {
        emit controlChanged(name);
    }
}

void Form::setVisible(const QString& name, bool visible) {
    if (assignChanged(mutableControl(name).visible, visible)) {
        emit controlChanged(name);
    }
}

void Form::setText(const QString& name, const QString& text) {
    if (assignChanged(mutableControl(name).text, text)) {
        emit controlChanged(name);
    }
}

void Form::setChecked(const QString& name, bool checked) {
    if (assignChanged(mutableControl(name).checked, checked)) {
        emit controlChanged(name);
    }
}

void Form::setBackground(const QString& name, const QString& paletteRole) {
    if (assignChanged(mutableControl(name).background, paletteRole)) {
        emit controlChanged(name);
    }
}

void Form::setItems(const QString& name, const QStringList& items, const QVariantList& data) {
    ControlState& c = mutableControl(name);
    c.items = items;
    c.itemData = data;
    emit controlChanged(name);
}

void Form::addItem(const QString& name, const QString& item, const QVariant& data) {
    ControlState& c = mutableControl(name);
    c.items.append(item);
    if (!c.itemData.isEmpty() || data.isValid()) {
        while (c.itemData.size() < c.items.size() - 1) {
            c.itemData.append(QVariant());
        }
        c.itemData.append(data);
    }
    emit controlChanged(name);
}

void Form::onClick(const QString& name, std::function<void()> handler) {
    mutableControl(name);
    clickHandlers_.insert(name, std::move(handler));
}

void Form::click(const QString& name) {
    const ControlState& c = control(name);
    if (!c.enabled || !c.visible) {
        return;
    }
    const auto handler = clickHandlers_.constFind(name);
    if (handler != clickHandlers_.cend() && *handler) {
        // A copy: the handler may replace itself or close the window.
        const std::function<void()> run = *handler;
        run();
    }
}

void Form::setFocus(const QString& name) {
    mutableControl(name);
    focus_ = name;
    emit focusRequested(name);
}

void Form::setOpen(bool open) {
    if (open_ != open) {
        open_ = open;
        emit openChanged(open);
    }
}

}  // namespace k7
