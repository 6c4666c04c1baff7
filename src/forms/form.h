#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace k7 {

// The dynamic properties of one control of a window, as its handlers read and write them.
// A control's caption, list and first text are given here, in its form's initial state, and
// nowhere else: the console also runs with no window at all (the unattended run), and the
// dissector's tables are made from the button captions at build time. The window's .ui file
// holds the layout and only the texts no form carries (window titles, the settings dialog's
// field labels, accessible names). A control that only ever shows its caption still appears
// here, so that handlers and tests can reach it by name.
struct ControlState {
    bool enabled = true;
    bool visible = true;
    QString text;           // caption, typed text or the combo's edit text
    QStringList items;      // list box lines or combo list
    QVariantList itemData;  // per item, when the control has item data
    bool checked = false;   // check box or option button
    // The palette role that fills a text box ("Base", "Window"); empty: the style's own.
    QString background;
    bool operator==(const ControlState&) const = default;
};

// A control's first state that is its caption (or text) alone.
inline ControlState caption(const QString& text) {
    ControlState state;
    state.text = text;
    return state;
}

// A drop-down list's first state: its text and its list, each item with its data if it has any.
inline ControlState combo(const QString& text, const QStringList& items,
                          const QVariantList& data = {}) {
    ControlState state = caption(text);
    state.items = items;
    state.itemData = data;
    return state;
}

// A widget-free window: the state its handlers work on, by control name. The Qt view mirrors
// it into the widgets of the same object names and forwards the operator's input here; tests
// drive the handlers through the same calls, with no widget at all.
class Form : public QObject {
    Q_OBJECT
public:
    explicit Form(const QString& windowName, QObject* parent = nullptr);

    // Adds a control with its initial state (done once, by the window's form).
    void declare(const QString& name, ControlState initial = {});
    bool has(const QString& name) const { return controls_.contains(name); }
    QStringList controlNames() const { return order_; }
    const ControlState& control(const QString& name) const;

    void setEnabled(const QString& name, bool enabled);
    bool isEnabled(const QString& name) const { return control(name).enabled; }
    void setVisible(const QString& name, bool visible);
    bool isVisible(const QString& name) const { return control(name).visible; }
    void setText(const QString& name, const QString& text);
    QString text(const QString& name) const { return control(name).text; }
    void setChecked(const QString& name, bool checked);
    bool isChecked(const QString& name) const { return control(name).checked; }
    void setBackground(const QString& name, const QString& paletteRole);
    QString background(const QString& name) const { return control(name).background; }
    void setItems(const QString& name, const QStringList& items, const QVariantList& data = {});
    void addItem(const QString& name, const QString& item, const QVariant& data = {});
    void clearItems(const QString& name) { setItems(name, {}); }
    QStringList items(const QString& name) const { return control(name).items; }

    // The window's handlers for the operator's clicks, by control name.
    void onClick(const QString& name, std::function<void()> handler);
    // The operator clicks a control (from the view, or from a test). Disabled or invisible
    // controls take no clicks.
    void click(const QString& name);

    // The control that holds the keyboard focus (empty: the window's own choice).
    void setFocus(const QString& name);
    QString focusedControl() const { return focus_; }

    // Whether the window is open, and the request to close it (a handler unloading its own
    // window); the view closes the real window when it sees this.
    bool isOpen() const { return open_; }
    void setOpen(bool open);

signals:
    void controlChanged(const QString& name);
    void openChanged(bool open);
    void focusRequested(const QString& name);

private:
    ControlState& mutableControl(const QString& name);

    QHash<QString, ControlState> controls_;
    QStringList order_;
    QHash<QString, std::function<void()>> clickHandlers_;
    bool open_ = false;
    QString focus_;
};

}  // namespace k7
