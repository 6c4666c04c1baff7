/*
 * Checks k7::QtPrompts against real modal windows: message boxes, the save dialog, and dialogs
 * registered for a form. A prompt call does not return until its window closes, so each test first
 * arms whenModalOpens() with an action and then makes the call. The action runs inside the
 * prompt's event loop, copies what the window shows into local variables and closes it. Most
 * comparisons follow once the call has returned.
 */
#include "app/views/qt_prompts.h"
#include "forms/form.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs the action on the modal window as soon as it is open.
void whenModalOpens(std::function<void(QWidget*)> action) {
    // The timer has to outlive this function, which returns before the prompt is even opened, so
    // it lives on the heap and deletes itself after its one use.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before the action runs, because the action handles events itself and another
            // tick would run it a second time.
            poll->stop();
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start(10);
}

}  // namespace

class QtPromptsTest : public QObject {
    Q_OBJECT

private slots:
    void messageBoxHasOneOkButtonTitleAndIcon_data();
    void messageBoxHasOneOkButtonTitleAndIcon();
    void saveDialogHonoursTheRequest();
    void cancelledSaveDialogGivesNothing();
    void modalDialogRunsUntilItsFormCloses();
};

void QtPromptsTest::messageBoxHasOneOkButtonTitleAndIcon_data() {
    // The icons travel as plain ints, which QTest columns take without registering a type; the
    // test casts back to PromptIcon for the call.
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("shownIcon");
    QTest::newRow("caution") << int(k7::PromptIcon::Exclamation) << int(QMessageBox::Warning);
    QTest::newRow("information") << int(k7::PromptIcon::Information)
                                 << int(QMessageBox::Information);
    QTest::newRow("no icon") << int(k7::PromptIcon::None) << int(QMessageBox::NoIcon);
}

void QtPromptsTest::messageBoxHasOneOkButtonTitleAndIcon() {
    QFETCH(int, icon);
    QFETCH(int, shownIcon);
    k7::QtPrompts prompts;
    QString title;
    QString text;
    int buttons = 0;
    // No icon has the value -1, whereas NoIcon is 0. The "no icon" row thus cannot pass unless the
    // box was really looked at.
    int iconShown = -1;
    whenModalOpens([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        title = box->windowTitle();
        text = box->text();
        buttons = box->buttons().size();
        iconShown = box->icon();
        QTest::keyClick(box, Qt::Key_Escape);  // the one button answers Escape too
    });
    prompts.showMessage(QStringLiteral("Card Dispenser not Detected\r\n1.Comm Port Setup Error"),
                        QStringLiteral("Caution"), static_cast<k7::PromptIcon>(icon));
    QCOMPARE(title, QStringLiteral("Caution"));
    // The message went in with CR LF and has to come out with a single LF.
    QCOMPARE(text, QStringLiteral("Card Dispenser not Detected\n1.Comm Port Setup Error"));
    QCOMPARE(buttons, 1);
    QCOMPARE(iconShown, shownIcon);
}

void QtPromptsTest::saveDialogHonoursTheRequest() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    k7::QtPrompts prompts;
    // The values follow the member order of the request: title, filter description, filter
    // pattern, default suffix, folder, and whether to confirm overwriting.
    const k7::SaveFileRequest request{QStringLiteral("Save As..."),
                                      QStringLiteral("Text Files"),
                                      QStringLiteral("*.TXT"),
                                      QStringLiteral("TXT"),
                                      folder.path(),
                                      true};
    QString title;
    QStringList filters;
    QString suffix;
    QString directory;
    bool confirms = false;
    whenModalOpens([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog != nullptr);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        directory = dialog->directory().absolutePath();
        // Qt's option is the negative one, so the request's true must leave it unset.
        confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        // Typed as the operator types it (a fresh dialog with no history of its own takes no
        // selectFile() of a file that does not exist yet).
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The name belongs to the line edit in Qt's own file dialog; a native platform dialog has
        // no such child widget.
        QVERIFY(name != nullptr);
        name->clear();
        QTest::keyClicks(name, QStringLiteral("log"));
        // accept() is protected in QFileDialog, so it is called by name as a slot.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<k7::SaveFileChoice> choice = prompts.askSaveFile(request);
    QCOMPARE(title, QStringLiteral("Save As..."));
    QCOMPARE(filters, QStringList{QStringLiteral("Text Files (*.TXT)")});
    QCOMPARE(suffix, QStringLiteral("TXT"));
    QCOMPARE(directory, QDir(folder.path()).absolutePath());
    QVERIFY(confirms);
    QVERIFY(choice.has_value());
    // Only "log" was typed; the default suffix supplies ".TXT".
    QCOMPARE(choice->fileName, QStringLiteral("log.TXT"));
    QCOMPARE(choice->fullPath, QDir(folder.path()).absoluteFilePath(QStringLiteral("log.TXT")));
}

void QtPromptsTest::cancelledSaveDialogGivesNothing() {
    k7::QtPrompts prompts;
    // Escape rejects the dialog, which must come back as an empty optional, not as a choice with
    // empty names.
    whenModalOpens([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    QVERIFY(!prompts.askSaveFile(k7::SaveFileRequest{}).has_value());
}

void QtPromptsTest::modalDialogRunsUntilItsFormCloses() {
    k7::QtPrompts prompts;
    k7::Form form(QStringLiteral("DoorDialog"));
    form.declare(QStringLiteral("Command1"));
    // The click travels from the push button through shown.click() to this handler, which closes
    // the form but not the window.
    form.onClick(QStringLiteral("Command1"), [&] { form.setOpen(false); });
    // The dialog is registered under the form's own name, which is how showModal() can find it.
    // The function receives the form and the owner window and returns the new dialog.
    prompts.registerDialog(QStringLiteral("DoorDialog"), [&](k7::Form& shown, QWidget* owner) {
        auto* dialog = new QDialog(owner);
        auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
        ok->setObjectName(QStringLiteral("Command1"));
        QObject::connect(ok, &QPushButton::clicked, [&shown] { shown.click("Command1"); });
        return dialog;
    });
    bool openWhileShown = false;
    whenModalOpens([&](QWidget* modal) {
        // Read while the window is up, since the click just below closes the form.
        openWhileShown = form.isOpen();
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        // The view's job in a real dialog: the form closed, so the window goes.
        if (!form.isOpen()) {
            // Closing the window ends the modal loop and lets showModal() return.
            qobject_cast<QDialog*>(modal)->accept();
        }
    });
    prompts.showModal(form);
    QVERIFY(openWhileShown);
    QVERIFY(!form.isOpen());

    // A form with no window of its own is refused with a message, and left closed.
    k7::Form unknown(QStringLiteral("NoSuchWindow"));
    QString message;
    // Nothing is registered for this form, so the modal window expected here is a message box
    // naming it.
    whenModalOpens([&](QWidget* modal) {
        message = qobject_cast<QMessageBox*>(modal)->text();
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    prompts.showModal(unknown);
    QVERIFY(message.contains(QStringLiteral("NoSuchWindow")));
    QVERIFY(!unknown.isOpen());
}

QTEST_MAIN(QtPromptsTest)
#include "tst_qt_prompts.moc"
