// The monitor log's text: kept compactly, read back exactly as written, whatever was appended,
// replaced or typed into it, across the borders of the blocks it is kept in.

#include "link/monitor_text.h"

#include <QTest>

using k7::MonitorText;

class MonitorTextTest : public QObject {
    Q_OBJECT
private slots:
    void readsBackWhatWasWritten_data();
    void readsBackWhatWasWritten();
};

namespace {

// A log of a little over two blocks, in lines as the exchange writes them.
QString longLog() {
    QString text;
    for (int n = 0; text.size() < 2 * MonitorText::kBlockSize + 1000; ++n) {
        text += QStringLiteral("SD: %1 02 41 50 03 10 \r\n").arg(n, 7, 10, QLatin1Char('0'));
    }
    return text;
}

}  // namespace

void MonitorTextTest::readsBackWhatWasWritten_data() {
    QTest::addColumn<qsizetype>("position");  // where the edit goes
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<QString>("inserted");
    const qsizetype border = MonitorText::kBlockSize;
    QTest::newRow("typed at the end") << qsizetype(-1) << qsizetype(0) << "note\r\n";
    QTest::newRow("typed at the start") << qsizetype(0) << qsizetype(0) << "first ";
    QTest::newRow("removed across a block border") << border - 10 << qsizetype(20) << QString();
    QTest::newRow("replaced across a block border, longer")
        << border - 3 << qsizetype(6) << QString(3000, QLatin1Char('x'));
    QTest::newRow("Latin-1 typed") << border + 5 << qsizetype(1) << QString::fromUtf8("\u00fc");
    QTest::newRow("beyond Latin-1 typed")
        << border + 5 << qsizetype(1) << QString::fromUtf8("\u2713 checked");
}

void MonitorTextTest::readsBackWhatWasWritten() {
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, removed);
    QFETCH(QString, inserted);
    QString expected = longLog();
    MonitorText log;
    // Appended in pieces of an odd size, so that they straddle the block borders.
    for (qsizetype at = 0; at < expected.size(); at += 777) {
        log.append(expected.mid(at, 777));
    }
    QCOMPARE(log.size(), expected.size());
    QCOMPARE(log.text(), expected);

    position = position < 0 ? expected.size() : position;
    int replacedSignals = 0;
    connect(&log, &MonitorText::replaced, this, [&replacedSignals] { ++replacedSignals; });
    log.replace(position, removed, inserted);
    expected.replace(position, removed, inserted);
    QCOMPARE(replacedSignals, 1);
    QCOMPARE(log.size(), expected.size());
    QCOMPARE(log.text(), expected);
    for (const qsizetype at : {qsizetype(0), MonitorText::kBlockSize - 2, expected.size() - 3}) {
        QCOMPARE(log.mid(at, 5), expected.mid(at, 5));
    }

    // The program goes on appending after the edit; a clear starts afresh.
    log.append(QStringLiteral("RD: 06\r\n"));
    QCOMPARE(log.text(), expected + QStringLiteral("RD: 06\r\n"));
    log.clear();
    QCOMPARE(log.size(), 0);
    log.append(QStringLiteral("SD: 05\r\n"));
    QCOMPARE(log.text(), QStringLiteral("SD: 05\r\n"));
}

QTEST_GUILESS_MAIN(MonitorTextTest)
#include "tst_monitor_text.moc"
