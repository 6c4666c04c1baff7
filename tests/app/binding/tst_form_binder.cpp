#include "app/binding/form_binder.h"
#include "app/binding/paint_only_keep_alive.h"
#include "forms/fakamain_controls.h"
#include "forms/form.h"
#include "link/waiter.h"
#include "platform/clock.h"
#include "support/posted_click.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace fm = k7::FakamainControls;

namespace {

// A small window: a command button, an editable combo, a check box, two option buttons, a
// quantity box, a list and a counter label, bound to a form of the same names.
struct BoundWindow {
    k7::Form form{QStringLiteral("Window")};
    QWidget root;
    QPushButton* button = new QPushButton(QStringLiteral("Status(RF)"), &root);
    QComboBox* combo = new QComboBox(&root);
    QCheckBox* check = new QCheckBox(QStringLiteral("Q'ty Setting"), &root);
    QRadioButton* first = new QRadioButton(QStringLiteral("1 Door && Capture"), &root);
    QRadioButton* second = new QRadioButton(QStringLiteral("0 OUT of Door"), &root);
    QLineEdit* quantity = new QLineEdit(&root);
    QListWidget* list = new QListWidget(&root);
    QLabel* counter = new QLabel(QStringLiteral("0"), &root);
    int clicks = 0;
    QStringList handled;  // the click handlers that ran, in order
    std::unique_ptr<k7::FormBinder> binder;

    BoundWindow() {
        const QList<QPair<QString, QWidget*>> named = {
            {fm::RFK7, button},       {fm::cmbBautK7, combo},    {fm::CheckK71, check},
            {fm::OptionK72_0, first}, {fm::OptionK72_1, second}, {fm::TextK71, quantity},
            {fm::ListK71, list},      {fm::LabelK75, counter}};
        for (const auto& [name, widget] : named) {
            widget->setObjectName(name);
        }
        combo->setEditable(true);
        form.declare(fm::RFK7, {});
        k7::ControlState rates = k7::caption(QStringLiteral("9600"));
        rates.items = {QStringLiteral("4800"), QStringLiteral("9600")};
        rates.itemData = {4800, 9600};
        form.declare(fm::cmbBautK7, rates);
        form.declare(fm::CheckK71, {});
        k7::ControlState selected;
        selected.checked = true;
        form.declare(fm::OptionK72_0, selected);
        form.declare(fm::OptionK72_1, {});
        k7::ControlState disabled = k7::caption(QStringLiteral("35"));
        disabled.enabled = false;
        form.declare(fm::TextK71, disabled);
        form.declare(fm::ListK71, {});
        form.declare(fm::LabelK75, k7::caption(QStringLiteral("0")));
        form.declare(QStringLiteral("Timer"), {});
        form.onClick(fm::RFK7, [this] {
            ++clicks;
            handled.append(fm::RFK7);
        });
        for (const QString& name :
             {fm::cmbBautK7, fm::CheckK71, fm::OptionK72_0, fm::OptionK72_1}) {
            form.onClick(name, [this, name] { handled.append(name); });
        }
        binder = std::make_unique<k7::FormBinder>(form, root);
        root.show();
    }

    QWidget* widget(const QString& name) { return root.findChild<QWidget*>(name); }
    // The widgets take what the form holds when the window can next paint.
    void paint() { QCoreApplication::processEvents(); }
    // What the operator sees of a control: its tick or its text.
    QString shown(const QString& name) {
        QWidget* control = widget(name);
        if (auto* box = qobject_cast<QAbstractButton*>(control); box && box->isCheckable()) {
            return box->isChecked() ? QStringLiteral("ticked") : QStringLiteral("clear");
        }
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            return edit->text();
        }
        if (auto* box = qobject_cast<QComboBox*>(control)) {
            return box->currentText();
        }
        return {};
    }
    QString inForm(const QString& name) {
        const k7::ControlState& state = form.control(name);
        QWidget* control = widget(name);
        if (auto* box = qobject_cast<QAbstractButton*>(control); box && box->isCheckable()) {
            return state.checked ? QStringLiteral("ticked") : QStringLiteral("clear");
        }
        if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control)) {
            return state.text;
        }
        return {};
    }
};

// What a screen reader or an automation tool does to a control, through Qt's accessibility
// interfaces as the desktop's bridge calls them. An editable combo takes text through its
// line, which the bridge presents as a child of the combo.
void actThroughAccessibility(QWidget* widget, const QString& action, const QString& text) {
    QAccessibleInterface* target = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(target != nullptr);
    for (int i = 0; qobject_cast<QComboBox*>(widget) && i < target->childCount(); ++i) {
        if (target->child(i)->role() == QAccessible::EditableText) {
            target = target->child(i);
            break;
        }
    }
    if (action == QLatin1String("Toggle")) {
        target->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else if (action == QLatin1String("Press")) {
        target->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else if (action == QLatin1String("set value")) {
        target->setText(QAccessible::Value, text);
    } else if (action == QLatin1String("replace text")) {
        QVERIFY(target->editableTextInterface() != nullptr);
        target->editableTextInterface()->replaceText(0, target->textInterface()->characterCount(),
                                                     text);
    } else {
        QFAIL(qPrintable(QStringLiteral("no accessibility action ") + action));
    }
}

// The same with the mouse or the keys: a click on the box or the button, or the text typed
// over what the line holds.
void actByHand(QWidget* widget, const QString& text) {
    if (text.isEmpty()) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(widget);
    QLineEdit* line = combo != nullptr ? combo->lineEdit() : qobject_cast<QLineEdit*>(widget);
    QVERIFY(line != nullptr);
    line->selectAll();
    QTest::keyClicks(widget, text);
}

}  // namespace

class FormBinderTest : public QObject {
    Q_OBJECT

private slots:
    void widgetsStartFromTheForm();
    void formChangesReachTheWidgets();
    void operatorInputReachesTheFormOnce();
    void optionButtonsStayExclusiveInTheForm();
    void typedComboTextStaysAsTyped_data();
    void typedComboTextStaysAsTyped();
    void accessibilityActionsActLikeTheOperator_data();
    void accessibilityActionsActLikeTheOperator();
    void accessibilityActionsWaitForTheHandler_data();
    void accessibilityActionsWaitForTheHandler();
    void formWritesDoNotComeBackAsInput();
    void stateThatEndsTheSameLeavesTheWidgetsAlone();
};

void FormBinderTest::widgetsStartFromTheForm() {
    BoundWindow w;
    QCOMPARE(w.binder->unboundControls(), QStringList{QStringLiteral("Timer")});
    QCOMPARE(w.button->text(), QStringLiteral("Status(RF)"));  // the .ui caption stays
    QCOMPARE(w.combo->currentText(), QStringLiteral("9600"));
    QCOMPARE(w.combo->count(), 2);
    QCOMPARE(w.combo->itemData(0).toInt(), 4800);
    QVERIFY(w.first->isChecked());
    QVERIFY(!w.second->isChecked());
    QVERIFY(!w.quantity->isEnabled());
    QCOMPARE(w.quantity->text(), QStringLiteral("35"));
}

void FormBinderTest::formChangesReachTheWidgets() {
    BoundWindow w;
    QSignalSpy changes(&w.form, &k7::Form::controlChanged);
    w.form.setEnabled(fm::RFK7, false);
    w.form.setVisible(fm::LabelK75, false);
    w.form.setText(fm::LabelK75, QStringLiteral("12"));
    w.form.setText(fm::cmbBautK7, QStringLiteral("4800"));
    w.form.addItem(fm::ListK71, QStringLiteral("Card at the door"));
    w.form.addItem(fm::ListK71, QStringLiteral("Stacker full"));
    w.form.setChecked(fm::CheckK71, true);
    w.form.setEnabled(fm::TextK71, true);
    QVERIFY(w.button->isEnabled());  // not before the window can paint
    w.paint();

    QVERIFY(!w.button->isEnabled());
    QVERIFY(w.counter->isHidden());
    QCOMPARE(w.counter->text(), QStringLiteral("12"));
    QCOMPARE(w.combo->currentText(), QStringLiteral("4800"));
    QCOMPARE(w.list->count(), 2);
    QCOMPARE(w.list->item(1)->text(), QStringLiteral("Stacker full"));
    QVERIFY(w.check->isChecked());
    QVERIFY(w.quantity->isEnabled());
    // Nothing came back from the widgets: one change per setter.
    QCOMPARE(changes.count(), 8);

    w.form.clearItems(fm::ListK71);
    w.paint();
    QCOMPARE(w.list->count(), 0);
}

void FormBinderTest::operatorInputReachesTheFormOnce() {
    BoundWindow w;
    QSignalSpy changes(&w.form, &k7::Form::controlChanged);

    QTest::mouseClick(w.button, Qt::LeftButton);
    QCOMPARE(w.clicks, 1);

    w.combo->lineEdit()->selectAll();
    QTest::keyClicks(w.combo, QStringLiteral("19200"));
    QCOMPARE(w.form.text(fm::cmbBautK7), QStringLiteral("19200"));
    w.combo->setCurrentIndex(0);  // picked from the list
    QCOMPARE(w.form.text(fm::cmbBautK7), QStringLiteral("4800"));

    QTest::mouseClick(w.check, Qt::LeftButton);
    QVERIFY(w.form.isChecked(fm::CheckK71));

    w.form.setEnabled(fm::TextK71, true);
    w.paint();
    w.quantity->selectAll();
    QTest::keyClicks(w.quantity, QStringLiteral("120"));
    QCOMPARE(w.form.text(fm::TextK71), QStringLiteral("120"));

    // A disabled button takes no click.
    w.form.setEnabled(fm::RFK7, false);
    w.paint();
    QTest::mouseClick(w.button, Qt::LeftButton);
    QCOMPARE(w.clicks, 1);
    QVERIFY(changes.count() > 0);
}

void FormBinderTest::optionButtonsStayExclusiveInTheForm() {
    BoundWindow w;
    QTest::mouseClick(w.second, Qt::LeftButton);
    QVERIFY(w.form.isChecked(fm::OptionK72_1));
    QVERIFY(!w.form.isChecked(fm::OptionK72_0));

    w.form.setChecked(fm::OptionK72_0, true);
    w.paint();
    QVERIFY(w.first->isChecked());
    QVERIFY(!w.second->isChecked());
    QVERIFY(!w.form.isChecked(fm::OptionK72_1));
}

void FormBinderTest::typedComboTextStaysAsTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("leavingKey");
    QTest::newRow("start of an item, Tab") << "96" << int(Qt::Key_Tab);
    QTest::newRow("start of an item, Enter") << "48" << int(Qt::Key_Return);
    QTest::newRow("no such item, Enter") << "19200" << int(Qt::Key_Return);
}

void FormBinderTest::typedComboTextStaysAsTyped() {
    QFETCH(QString, typed);
    QFETCH(int, leavingKey);
    BoundWindow w;
    w.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.root));
    w.combo->setFocus();
    w.combo->lineEdit()->selectAll();

    QTest::keyClicks(w.combo, typed);
    QTest::keyClick(w.combo, static_cast<Qt::Key>(leavingKey));

    QCOMPARE(w.combo->currentText(), typed);
    QCOMPARE(w.form.text(fm::cmbBautK7), typed);
    QCOMPARE(w.combo->count(), 2);  // nothing typed joins the list
    if (leavingKey == Qt::Key_Tab) {
        QVERIFY(!w.combo->hasFocus());
    }
}

void FormBinderTest::accessibilityActionsActLikeTheOperator_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("accessibleAction");
    QTest::addColumn<QString>("text");  // empty: the operator clicks instead of typing
    QTest::addColumn<QStringList>("handlersRun");
    QTest::newRow("check box, Toggle")
        << fm::CheckK71 << "Toggle" << QString() << QStringList{fm::CheckK71};
    QTest::newRow("option button, Toggle")
        << fm::OptionK72_1 << "Toggle" << QString() << QStringList{fm::OptionK72_1};
    QTest::newRow("push button, Press")
        << fm::RFK7 << "Press" << QString() << QStringList{fm::RFK7};
    QTest::newRow("line edit, value") << fm::TextK71 << "set value"
                                      << "120" << QStringList();
    QTest::newRow("line edit, text contents") << fm::TextK71 << "replace text"
                                              << "120" << QStringList();
    QTest::newRow("editable combo, value of its line") << fm::cmbBautK7 << "set value"
                                                       << "19200" << QStringList();
    QTest::newRow("editable combo, text contents of its line") << fm::cmbBautK7 << "replace text"
                                                               << "4800" << QStringList();
}

// The same thing done once through the accessibility interface and once with the mouse or the
// keys leaves the same form behind, the one the screen shows, with the handler run once.
void FormBinderTest::accessibilityActionsActLikeTheOperator() {
    QFETCH(QString, control);
    QFETCH(QString, accessibleAction);
    QFETCH(QString, text);
    QFETCH(QStringList, handlersRun);
    BoundWindow byHand;
    BoundWindow assisted;
    for (BoundWindow* w : {&byHand, &assisted}) {
        w->form.setEnabled(fm::TextK71, true);
        w->paint();
    }
    actByHand(byHand.widget(control), text);
    QCOMPARE(byHand.handled, handlersRun);

    const k7::ControlState before = assisted.form.control(control);
    QSignalSpy changes(&assisted.form, &k7::Form::controlChanged);
    actThroughAccessibility(assisted.widget(control), accessibleAction, text);
    // Press clicks the way a mnemonic does: the button shows itself down for a moment first.
    QTRY_COMPARE(assisted.handled, handlersRun);
    const bool changed = !(assisted.form.control(control) == before);
    QCOMPARE(changes.count(QVariantList{control}), changed ? 1 : 0);

    for (const QString& name : assisted.form.controlNames()) {
        QVERIFY2(assisted.form.control(name) == byHand.form.control(name), qPrintable(name));
        QCOMPARE(assisted.inForm(name), assisted.shown(name));
    }
    QCOMPARE(assisted.shown(control), byHand.shown(control));
}

void FormBinderTest::accessibilityActionsWaitForTheHandler_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("accessibleAction");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QStringList>("handlersRun");
    QTest::newRow("check box, Toggle")
        << fm::CheckK71 << "Toggle" << QString() << "ticked" << QStringList{fm::RFK7, fm::CheckK71};
    QTest::newRow("line edit, value") << fm::TextK71 << "set value"
                                      << "120"
                                      << "120" << QStringList{fm::RFK7};
}

// While a handler waits on the dispenser, an accessibility action that acts is held like the
// operator's click before it, and goes into the form after the handler, in order.
void FormBinderTest::accessibilityActionsWaitForTheHandler() {
    QFETCH(QString, control);
    QFETCH(QString, accessibleAction);
    QFETCH(QString, text);
    QFETCH(QString, shownAfter);
    QFETCH(QStringList, handlersRun);
    BoundWindow w;
    w.form.setEnabled(fm::TextK71, true);
    w.paint();
    QVERIFY(QTest::qWaitForWindowExposed(&w.root));
    k7::PaintOnlyKeepAlive keepAlive;
    k7::SystemClock clock;
    k7::Waiter waiter(clock);
    waiter.setHost(&keepAlive);
    w.binder->holdInputIn(keepAlive);
    const k7::ControlState before = w.form.control(control);

    k7::testing::postClick(*w.button);
    // The bridge's call comes in from the event loop, as its messages do.
    bool acted = false;
    QMetaObject::invokeMethod(
        &w.root,
        [&] {
            actThroughAccessibility(w.widget(control), accessibleAction, text);
            acted = true;
        },
        Qt::QueuedConnection);
    waiter.sleepUntil(clock.monotonic() + 100ms);

    QVERIFY(acted);
    QCOMPARE(w.shown(control), shownAfter);
    QVERIFY(w.form.control(control) == before);
    QCOMPARE(w.handled, QStringList());

    QTRY_COMPARE(w.handled, handlersRun);
    QCOMPARE(w.inForm(control), shownAfter);
}

// What the binder writes into a widget for the form is no input: no handler runs and each
// control changes in the form once, by the write itself.
void FormBinderTest::formWritesDoNotComeBackAsInput() {
    BoundWindow w;
    QSignalSpy changes(&w.form, &k7::Form::controlChanged);
    w.form.setText(fm::TextK71, QStringLiteral("77"));
    w.form.setText(fm::cmbBautK7, QStringLiteral("19200"));
    w.form.setChecked(fm::CheckK71, true);
    w.form.setChecked(fm::OptionK72_1, true);
    w.paint();

    QCOMPARE(w.shown(fm::TextK71), QStringLiteral("77"));
    QCOMPARE(w.shown(fm::cmbBautK7), QStringLiteral("19200"));
    QCOMPARE(w.shown(fm::CheckK71), QStringLiteral("ticked"));
    QCOMPARE(w.handled, QStringList());
    for (const QString& name : {fm::TextK71, fm::cmbBautK7, fm::CheckK71, fm::OptionK72_1}) {
        QCOMPARE(changes.count(QVariantList{name}), 1);
    }
}

// A handler that clears the Status list and adds the same lines again, or sets a counter and
// sets it back, leaves the widgets as they were: no row comes or goes, no text is set, nothing
// is announced. What did change shows once the handler is done.
void FormBinderTest::stateThatEndsTheSameLeavesTheWidgetsAlone() {
    BoundWindow w;
    const QStringList lines = {QStringLiteral("Card Stopped at the Door"),
                               QStringLiteral("Stacker Is Pre-empty")};
    w.form.setItems(fm::ListK71, lines);
    w.paint();
    QCOMPARE(w.list->count(), 2);
    QSignalSpy inserted(w.list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(w.list->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(w.list->model(), &QAbstractItemModel::modelReset);
    w.form.onClick(fm::RFK7, [&w, &lines] {
        w.form.clearItems(fm::ListK71);
        for (const QString& line : lines) {
            w.form.addItem(fm::ListK71, line);
        }
        w.form.setText(fm::LabelK75, QStringLiteral("1"));
        w.form.setText(fm::LabelK75, QStringLiteral("0"));
        w.form.setText(fm::cmbBautK7, QStringLiteral("4800"));
    });
    QTest::mouseClick(w.button, Qt::LeftButton);

    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(w.counter->text(), QStringLiteral("0"));
    QCOMPARE(w.combo->currentText(), QStringLiteral("4800"));  // shown once the handler is done
    w.paint();
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
}

QTEST_MAIN(FormBinderTest)
#include "tst_form_binder.moc"
