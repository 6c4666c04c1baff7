#include "app/monitor_view.h"
#include "link/monitor_text.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

class MonitorViewTest : public QObject {
    Q_OBJECT

private slots:
    void appendsShowAsLines_data();
    void appendsShowAsLines();
    void clearAndReplaceFollowTheLog();
    void typedTextBecomesPartOfTheLog_data();
    void typedTextBecomesPartOfTheLog();
    void aLongLogKeepsFollowingItsEnd();
};

void MonitorViewTest::appendsShowAsLines_data() {
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole lines") << QStringList{"SD: 02 41 50 03 10 \r\n", "RD: 06\r\n"}
                                 << "SD: 02 41 50 03 10 \nRD: 06\n";
    QTest::newRow("a line in pieces")
        << QStringList{"SD: 02 41", " 50 03 10 ", "\r\n", "SD: 05\r\n"}
        << "SD: 02 41 50 03 10 \nSD: 05\n";
    QTest::newRow("CR LF split over two appends")
        << QStringList{"RD: 06\r", "\nSD: 05\r\n"} << "RD: 06\nSD: 05\n";
    QTest::newRow("a wrapped send line")
        << QStringList{"SD: 02 41 \r\n    50 03 10 \r\n"} << "SD: 02 41 \n    50 03 10 \n";
}

void MonitorViewTest::appendsShowAsLines() {
    QFETCH(QStringList, appends);
    QFETCH(QString, shown);
    k7::MonitorText log;
    QPlainTextEdit view;
    k7::MonitorTextBinder binder(log, view);
    for (const QString& more : appends) {
        log.append(more);
    }
    QCOMPARE(view.toPlainText(), shown);
    // Showing the log never writes it back.
    QCOMPARE(log.text(), appends.join(QString()));
}

void MonitorViewTest::clearAndReplaceFollowTheLog() {
    k7::MonitorText log;
    log.append(QStringLiteral("RD: 06\r\n"));
    QPlainTextEdit view;
    k7::MonitorTextBinder binder(log, view);
    QCOMPARE(view.toPlainText(), QStringLiteral("RD: 06\n"));
    log.clear();
    QCOMPARE(view.toPlainText(), QString());
    log.setText(QStringLiteral("SD: 05\r\nRD: 06\r\n"));
    QCOMPARE(view.toPlainText(), QStringLiteral("SD: 05\nRD: 06\n"));
    QCOMPARE(log.text(), QStringLiteral("SD: 05\r\nRD: 06\r\n"));
}

void MonitorViewTest::typedTextBecomesPartOfTheLog_data() {
    QTest::addColumn<int>("position");  // where the operator puts the cursor on screen
    QTest::addColumn<QString>("keys");  // typed text; '\n' is the Enter key, '\b' Backspace
    QTest::addColumn<QString>("logAfter");
    const QString log = QStringLiteral("SD: 05\r\nRD: 06\r\n");
    QTest::newRow("a note at the end") << 14 << "  checked" << log + "  checked";
    QTest::newRow("a new line in the middle") << 6 << "\nnote"
                                              << "SD: 05\r\nnote\r\nRD: 06\r\n";
    QTest::newRow("joining two lines") << 7 << "\b"
                                       << "SD: 05RD: 06\r\n";
    QTest::newRow("a blank at the start") << 0 << " "
                                          << " " + log;
}

void MonitorViewTest::typedTextBecomesPartOfTheLog() {
    QFETCH(int, position);
    QFETCH(QString, keys);
    QFETCH(QString, logAfter);
    k7::MonitorText log;
    log.append(QStringLiteral("SD: 05\r\nRD: 06\r\n"));
    QPlainTextEdit view;
    k7::MonitorTextBinder binder(log, view);
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(position);
    view.setTextCursor(cursor);
    for (const QChar key : keys) {
        if (key == QLatin1Char('\n')) {
            QTest::keyClick(&view, Qt::Key_Return);
        } else if (key == QLatin1Char('\b')) {
            QTest::keyClick(&view, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(&view, QString(key));
        }
    }
    QCOMPARE(log.text(), logAfter);

    // The program goes on appending after the operator's edit.
    log.append(QStringLiteral("SD: 05\r\n"));
    QString shown = logAfter + QStringLiteral("SD: 05\r\n");
    QCOMPARE(view.toPlainText(), shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void MonitorViewTest::aLongLogKeepsFollowingItsEnd() {
    k7::MonitorText log;
    QPlainTextEdit view;
    view.resize(400, 200);
    k7::MonitorTextBinder binder(log, view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 2000; ++i) {
        log.append(QStringLiteral("SD: 02 41 50 03 10 \r\n"));
    }
    QCoreApplication::processEvents();
    QCOMPARE(view.document()->blockCount(), 2001);
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    QVERIFY(view.verticalScrollBar()->maximum() > 0);
}

QTEST_MAIN(MonitorViewTest)
#include "tst_monitor_view.moc"
