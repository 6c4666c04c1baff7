#include "app/form_binder.h"
#include "forms/form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

namespace {

k7::ControlState withText(const QString& text) {
    k7::ControlState state;
    state.text = text;
    return state;
}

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
    std::unique_ptr<k7::FormBinder> binder;

    BoundWindow() {
        const QList<QPair<QString, QWidget*>> named = {
            {"RFK7", button},       {"cmbBautK7", combo},    {"CheckK71", check},
            {"OptionK72_0", first}, {"OptionK72_1", second}, {"TextK71", quantity},
            {"ListK71", list},      {"LabelK75", counter}};
        for (const auto& [name, widget] : named) {
            widget->setObjectName(name);
        }
        combo->setEditable(true);
        form.declare(QStringLiteral("RFK7"), {});
        k7::ControlState rates = withText(QStringLiteral("9600"));
        rates.items = {QStringLiteral("4800"), QStringLiteral("9600")};
        rates.itemData = {4800, 9600};
        form.declare(QStringLiteral("cmbBautK7"), rates);
        form.declare(QStringLiteral("CheckK71"), {});
        k7::ControlState selected;
        selected.checked = true;
        form.declare(QStringLiteral("OptionK72_0"), selected);
        form.declare(QStringLiteral("OptionK72_1"), {});
        k7::ControlState disabled = withText(QStringLiteral("35"));
        disabled.enabled = false;
        form.declare(QStringLiteral("TextK71"), disabled);
        form.declare(QStringLiteral("ListK71"), {});
        form.declare(QStringLiteral("LabelK75"), withText(QStringLiteral("0")));
        form.declare(QStringLiteral("Timer"), {});
        form.onClick(QStringLiteral("RFK7"), [this] { ++clicks; });
        binder = std::make_unique<k7::FormBinder>(form, root);
        root.show();
    }
};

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
    w.form.setEnabled(QStringLiteral("RFK7"), false);
    w.form.setVisible(QStringLiteral("LabelK75"), false);
    w.form.setText(QStringLiteral("LabelK75"), QStringLiteral("12"));
    w.form.setText(QStringLiteral("cmbBautK7"), QStringLiteral("4800"));
    w.form.addItem(QStringLiteral("ListK71"), QStringLiteral("Card at the door"));
    w.form.addItem(QStringLiteral("ListK71"), QStringLiteral("Stacker full"));
    w.form.setChecked(QStringLiteral("CheckK71"), true);
    w.form.setEnabled(QStringLiteral("TextK71"), true);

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

    w.form.clearItems(QStringLiteral("ListK71"));
    QCOMPARE(w.list->count(), 0);
}

void FormBinderTest::operatorInputReachesTheFormOnce() {
    BoundWindow w;
    QSignalSpy changes(&w.form, &k7::Form::controlChanged);

    QTest::mouseClick(w.button, Qt::LeftButton);
    QCOMPARE(w.clicks, 1);

    w.combo->lineEdit()->selectAll();
    QTest::keyClicks(w.combo, QStringLiteral("19200"));
    QCOMPARE(w.form.text(QStringLiteral("cmbBautK7")), QStringLiteral("19200"));
    w.combo->setCurrentIndex(0);  // picked from the list
    QCOMPARE(w.form.text(QStringLiteral("cmbBautK7")), QStringLiteral("4800"));

    QTest::mouseClick(w.check, Qt::LeftButton);
    QVERIFY(w.form.isChecked(QStringLiteral("CheckK71")));

    w.form.setEnabled(QStringLiteral("TextK71"), true);
    w.quantity->selectAll();
    QTest::keyClicks(w.quantity, QStringLiteral("120"));
    QCOMPARE(w.form.text(QStringLiteral("TextK71")), QStringLiteral("120"));

    // A disabled button takes no click.
    w.form.setEnabled(QStringLiteral("RFK7"), false);
    QTest::mouseClick(w.button, Qt::LeftButton);
    QCOMPARE(w.clicks, 1);
    QVERIFY(changes.count() > 0);
}

void FormBinderTest::optionButtonsStayExclusiveInTheForm() {
    BoundWindow w;
    QTest::mouseClick(w.second, Qt::LeftButton);
    QVERIFY(w.form.isChecked(QStringLiteral("OptionK72_1")));
    QVERIFY(!w.form.isChecked(QStringLiteral("OptionK72_0")));

    w.form.setChecked(QStringLiteral("OptionK72_0"), true);
    QVERIFY(w.first->isChecked());
    QVERIFY(!w.second->isChecked());
    QVERIFY(!w.form.isChecked(QStringLiteral("OptionK72_1")));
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
    QCOMPARE(w.form.text(QStringLiteral("cmbBautK7")), typed);
    QCOMPARE(w.combo->count(), 2);  // nothing typed joins the list
    if (leavingKey == Qt::Key_Tab) {
        QVERIFY(!w.combo->hasFocus());
    }
}

QTEST_MAIN(FormBinderTest)
#include "tst_form_binder.moc"
