#include "status/cycle_export.h"
#include "status/cycle_records.h"
#include "support/doubles/scripted_prompts.h"
#include "support/doubles/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace k7;
using namespace std::chrono_literals;

namespace {

// Two records on virtual time; a third is closed while the save dialog is open.
struct ExportBench {
    VirtualClock clock;
    CycleRecords records{clock};
    ScriptedPrompts prompts;
    CycleExport exporter{records, prompts};

    ExportBench() {
        close(CardOperation::Dispense, "DC", 1512ms, "0011", true);
        clock.advance(488ms);
        close(CardOperation::Capture, "CP", 1350ms, "0000", false);
        prompts.whileOpen = [this] {
            close(CardOperation::Dispense, "FC0", 250500us, "0100", true);
            prompts.whileOpen = {};
        };
    }

    void close(CardOperation operation, const char* command, Clock::Micros takes,
               const char* status, bool success) {
        records.accepted(operation, QLatin1String(command), false);
        clock.advance(takes);
        records.noteReply(QLatin1String(status));
        records.closed(operation, success);
    }
};

}  // namespace

class CycleExportTest : public QObject {
    Q_OBJECT
private slots:
    void exportCsv_data();
    void exportCsv();
};

void CycleExportTest::exportCsv_data() {
    QTest::addColumn<QString>("answer");  // relative to a fresh folder; empty: cancelled
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("errorShown");

    QTest::newRow("file picked") << "cycles.csv" << true << false;
    QTest::newRow("cancelled") << "" << false << false;
    QTest::newRow("folder missing") << "gone/cycles.csv" << false << true;
}

void CycleExportTest::exportCsv() {
    QFETCH(QString, answer);
    QFETCH(bool, written);
    QFETCH(bool, errorShown);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(answer);
    ExportBench bench;
    if (!answer.isEmpty()) {
        bench.prompts.saveAnswer = SaveFileChoice{QFileInfo(path).fileName(), path};
    }

    bench.exporter.ExportCsv_Click();

    SaveFileRequest request;
    request.title = QStringLiteral("Save As...");
    request.filterName = QStringLiteral("CSV Files");
    request.filterPattern = QStringLiteral("*.csv");
    request.defaultExtension = QStringLiteral("csv");
    request.confirmReplace = true;
    QCOMPARE(bench.prompts.saveRequests, QList<SaveFileRequest>{request});

    QFile file(path);
    QCOMPARE(!answer.isEmpty() && file.exists(), written);
    if (written) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray("record,test,cycle,operation,command,result,started_s,duration_ms,"
                            "status,started_at\r\n"
                            "1,,,dispense,DC,success,0.000,1512.000,0011,"
                            "2026-01-15T10:00:00.000+01:00\r\n"
                            "2,,,capture,CP,error,2.000,1350.000,0000,"
                            "2026-01-15T10:00:02.000+01:00\r\n"
                            "3,,,dispense,FC0,success,3.350,250.500,0100,"
                            "2026-01-15T10:00:03.350+01:00\r\n"));
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             written ? QStringList{"cycles.csv"} : QStringList());

    QCOMPARE(bench.prompts.messages.size(), errorShown ? 1 : 0);
    if (errorShown) {
        const ScriptedPrompts::Message& box = bench.prompts.messages.front();
        QCOMPARE(box.title, QStringLiteral("Export CSV"));
        QCOMPARE(box.icon, PromptIcon::Exclamation);
        QVERIFY2(box.text.startsWith(QStringLiteral("Error: ")) && box.text.size() > 10,
                 qPrintable(box.text));
    }
}

QTEST_GUILESS_MAIN(CycleExportTest)
#include "tst_cycle_export.moc"
