/*
 * Drives a k7::MonitorText log and a QPlainTextEdit joined by a k7::MonitorTextBinder, and checks
 * that text travels both ways between them. Changes made to the log must show in the box with CR
 * LF turned into single line ends, and keys pressed in the box must land in the log as CR LF text.
 * A position in the box therefore differs from the matching position in the log, and differs
 * further once the box has dropped old lines. The tests build the log and the view before the
 * binder, which takes both, and then compare the two texts after each change.
 */
#include "app/views/monitor_view.h"
#include "link/monitor_text.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

class MonitorViewTest : public QObject {
    Q_OBJECT

private slots:
    void appendsShowAsLines_data();
    void appendsShowAsLines();
    void clearAndReplaceFollowTheLog();
    void typedTextBecomesPartOfTheLog_data();
    void typedTextBecomesPartOfTheLog();
    void aLongLogKeepsFollowingItsEnd();
    void undoTakesBackTypingNeverTheProgramsLines();
    void theBoxHoldsTheNewestLinesOfAVeryLongLog_data();
    void theBoxHoldsTheNewestLinesOfAVeryLongLog();
};

void MonitorViewTest::appendsShowAsLines_data() {
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole lines") << QStringList{"SD: 02 41 50 03 10 \r\n", "RD: 06\r\n"}
                                 << "SD: 02 41 50 03 10 \nRD: 06\n";
    QTest::newRow("a line in pieces")
        << QStringList{"SD: 02 41", " 50 03 10 ", "\r\n", "SD: 05\r\n"}
        << "SD: 02 41 50 03 10 \nSD: 05\n";
    // After the first append the log ends in a lone CR. The LF that follows must complete that
    // line end, not start a second, empty line.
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
    // The log already holds a line here, so the binder has to show existing text when it is built,
    // not just later changes.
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
    // On screen each line end counts as one character: 6 + 1 + 6 + 1 = 14 is the very end of the
    // box, while the log itself is 16 characters long.
    QTest::newRow("a note at the end") << 14 << "  checked" << log + "  checked";
    // Position 6 is just behind "SD: 05", before its line end. Enter must reach the log as CR LF,
    // the same line end the program writes.
    QTest::newRow("a new line in the middle") << 6 << "\nnote"
                                              << "SD: 05\r\nnote\r\nRD: 06\r\n";
    // Position 7 is the start of the second line. One Backspace removes one line end on screen,
    // and both CR and LF have to leave the log with it.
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
    // textCursor() hands out a copy, so moving it has no effect on the view until it is set back.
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
    // The next append continues exactly where the edit left the log. After the note at the end,
    // the box shows "  checkedSD: 05" on one line, since the note had no line end.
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
    // The text ends in a line end, which leaves an empty block after the 2000 lines. The count
    // also shows that none of them was dropped.
    QCOMPARE(view.document()->blockCount(), 2001);
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    // Without a real scroll range, the comparison above would hold trivially at 0 = 0.
    QVERIFY(view.verticalScrollBar()->maximum() > 0);
}

void MonitorViewTest::undoTakesBackTypingNeverTheProgramsLines() {
    k7::MonitorText log;
    QPlainTextEdit view;
    k7::MonitorTextBinder binder(log, view);
    log.append(QStringLiteral("SD: 05\r\n"));
    view.moveCursor(QTextCursor::End);
    QTest::keyClicks(&view, QStringLiteral("ok"));
    QCOMPARE(log.text(), QStringLiteral("SD: 05\r\nok"));
    // Both typed letters go in one undo step, and the program's line before them stays.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(log.text(), QStringLiteral("SD: 05\r\n"));

    log.append(QStringLiteral("RD: 06\r\n"));
    // The typing is already undone, so this second undo has only the program's appends behind it
    // and must change neither the log nor the box.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(log.text(), QStringLiteral("SD: 05\r\nRD: 06\r\n"));
    QCOMPARE(view.toPlainText(), QStringLiteral("SD: 05\nRD: 06\n"));
}

void MonitorViewTest::theBoxHoldsTheNewestLinesOfAVeryLongLog_data() {
    QTest::addColumn<bool>("appended");  // line by line, or set as a whole
    QTest::addColumn<QString>("typed");  // a line the operator typed, ended by a lone LF
    QTest::newRow("appended") << true << QString::fromUtf8("Pr\u00fcfung\n");
    QTest::newRow("appended, typed beyond Latin-1")
        << true << QString::fromUtf8("checked \u2713\n");
    QTest::newRow("set whole") << false << QString::fromUtf8("Pr\u00fcfung\n");
}

void MonitorViewTest::theBoxHoldsTheNewestLinesOfAVeryLongLog() {
    QFETCH(bool, appended);
    QFETCH(QString, typed);
    // Three times the limit, so that the box has to drop about two thirds of the lines.
    constexpr int kLines = 3 * k7::MonitorTextBinder::kShownLines;
    // Numbered lines, and one the operator typed, ended by a lone line feed, among
    // them, so that dropping lines from the box must count each line end as the log has it.
    auto line = [&typed](int n) {
        return n == 7 ? typed : QStringLiteral("SD: %1 \r\n").arg(n, 6, 10, QLatin1Char('0'));
    };
    k7::MonitorText log;
    QPlainTextEdit view;
    view.resize(400, 200);
    k7::MonitorTextBinder binder(log, view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QString whole;
    for (int n = 0; n < kLines; ++n) {
        whole += line(n);
        if (appended) {
            log.append(line(n));
        }
    }
    if (!appended) {
        log.setText(whole);
    }
    QCoreApplication::processEvents();
    QCOMPARE(log.text(), whole);  // the log keeps every line
    // The empty block after the last line end is not a line.
    const int shown = view.document()->blockCount() - 1;
    // The box may run up to a tenth over the limit: with kShownLines at 1000, anything from 1000
    // to 1099 passes.
    QVERIFY2(shown >= k7::MonitorTextBinder::kShownLines &&
                 shown < k7::MonitorTextBinder::kShownLines * 11 / 10,
             qPrintable(QString::number(shown)));
    QCOMPARE(view.document()->lastBlock().previous().text(),
             QStringLiteral("SD: %1 ").arg(kLines - 1, 6, 10, QLatin1Char('0')));
    // Numbers run from 0 to kLines - 1, so with 3000 lines and 1050 shown the first one in the box
    // is 1950.
    QCOMPARE(view.document()->firstBlock().text(),
             QStringLiteral("SD: %1 ").arg(kLines - shown, 6, 10, QLatin1Char('0')));
    if (appended) {
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    }
    // A screen reader reads the lines the box shows.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(reader != nullptr && reader->textInterface() != nullptr);
    QCOMPARE(reader->textInterface()->text(0, 11),
             QStringLiteral("SD: %1 ").arg(kLines - shown, 6, 10, QLatin1Char('0')));

    // The operator types a note into the first line the box shows: it lands in that line of
    // the log, and Enter there splits it in the log as on screen.
    QTextCursor cursor = view.textCursor();
    // Position 4 lies between "SD: " and the number. In the log the same spot is far later, behind
    // all the lines the box has dropped.
    cursor.setPosition(4);
    view.setTextCursor(cursor);
    QTest::keyClicks(&view, QStringLiteral("note "));
    QTest::keyClick(&view, Qt::Key_Return);
    const QString firstShown =
        QStringLiteral("SD: %1 \r\n").arg(kLines - shown, 6, 10, QLatin1Char('0'));
    const qsizetype at = whole.indexOf(firstShown);
    QString expected = whole;
    expected.insert(at + 4, QStringLiteral("note \r\n"));
    QCOMPARE(log.text(), expected);

    // The program goes on appending: still the newest lines, and the saved text whole.
    for (int n = kLines; n < kLines + 2 * k7::MonitorTextBinder::kShownLines; ++n) {
        log.append(line(n));
        expected += line(n);
    }
    QCOMPARE(log.text(), expected);
    QCOMPARE(view.document()->lastBlock().previous().text(),
             QStringLiteral("SD: %1 ").arg(kLines + 2 * k7::MonitorTextBinder::kShownLines - 1, 6,
                                           10, QLatin1Char('0')));
    // What the box shows is the end of the log, line for line.
    QString tail = view.toPlainText();
    tail.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QVERIFY(expected.endsWith(tail));
}

QTEST_MAIN(MonitorViewTest)
#include "tst_monitor_view.moc"
