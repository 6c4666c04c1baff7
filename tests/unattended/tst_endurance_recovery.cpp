// The unattended endurance run as the program itself, against k7sim on a pseudo-terminal, in
// the ways a night at the bench goes wrong: the program killed at any moment and run again with
// --resume, a dispenser that falls silent or never ends its movement, and the results read back
// by the tools a lab reads them with (Python's csv module, a JUnit reader, promtool, a
// picture renderer). The picture needs fonts, so the test runs as a GUI application.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <QCryptographicHash>

using namespace std::chrono_literals;

class EnduranceRecoveryTest : public QObject {
    Q_OBJECT
private slots:
    void killedAtAnyMomentThenResumed_data();
    void killedAtAnyMomentThenResumed();
    void stallEndsTheRun_data();
    void stallEndsTheRun();
    void resultsReadByTheirTools();
    void aMissingDeviceIsNamed();
    void existingRecordsAreLeftAsTheyWere_data();
    void existingRecordsAreLeftAsTheyWere();
    void aSecondRunOnTheSameFilesIsRefused_data();
    void aSecondRunOnTheSameFilesIsRefused();
    void aFullDiskEndsTheRunAtOnce_data();
    void aFullDiskEndsTheRunAtOnce();
    void aLogThatCannotBeStartedStillHasItsMetrics();
    void ridesOutADroppedAdapter_data();
    void ridesOutADroppedAdapter();
    void aSignalEndsTheRunWhateverTheLineDoes_data();
    void aSignalEndsTheRunWhateverTheLineDoes();
};

namespace {

QString program(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

// Debian's own Python, which has the packages the install script puts in place.
const QString kPython = QStringLiteral("/usr/bin/python3");

// k7sim with quick movements, printing every frame and answering control commands on its
// standard input.
struct Simulator {
    QProcess process;
    QString device;
    QByteArray printed;

    explicit Simulator(const QStringList& more = {}) {
        process.start(program("k7sim"),
                      QStringList{QStringLiteral("-v"), QStringLiteral("--dispense-time"),
                                  QStringLiteral("300"), QStringLiteral("--capture-time"),
                                  QStringLiteral("300")} +
                          more);
        process.waitForReadyRead(5000);
        device = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~Simulator() {
        process.kill();
        process.waitForFinished(5000);
    }
    void take() { printed += process.readAllStandardOutput(); }
    // Waits, without spinning, until k7sim has printed something that satisfies `done`.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        take();
        while (!done()) {
            if (timer.elapsed() > limit.count()) {
                return false;
            }
            process.waitForReadyRead(50);
            take();
        }
        return true;
    }
    // How often the dispenser received a command frame, e.g. "DC".
    int received(const char* command) {
        take();
        QByteArray frame = "RX 02";
        for (const char* c = command; *c != 0; ++c) {
            frame += ' ' + QByteArray::number(static_cast<uchar>(*c), 16).toUpper();
        }
        return static_cast<int>(printed.count(frame + " 03"));
    }
    void control(const QByteArray& line) {
        process.write(line + '\n');
        process.waitForBytesWritten(1000);
    }
    // The dispenser's own account: "status 0000, cards 46, bin 4, card none, ...".
    QString status() {
        take();
        const qsizetype from = printed.size();
        control("status");
        waitFor(
            [&] {
                return printed.indexOf("status ", from) >= 0 &&
                       printed.indexOf('\n', printed.indexOf("status ", from)) >= 0;
            },
            5s);
        const qsizetype at = printed.indexOf("status ", from);
        return QString::fromLatin1(printed.mid(at, printed.indexOf('\n', at) - at));
    }
    int statusNumber(const QString& name) {
        const QRegularExpressionMatch match =
            QRegularExpression(name + QStringLiteral(" (\\d+)")).match(status());
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a short Python program on Debian's Python; its standard output as JSON.
QJsonDocument python(const QString& script, const QStringList& arguments) {
    QProcess process;
    process.start(kPython, QStringList{QStringLiteral("-c"), script} + arguments);
    process.waitForFinished(30000);
    const QByteArray out = process.readAllStandardOutput();
    if (process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
    }
    return QJsonDocument::fromJson(out);
}

// The cycle table as Python's csv module reads it: one object per record.
QJsonArray csvRecords(const QString& path) {
    return python(QStringLiteral(R"(
import csv, json, sys
from datetime import datetime
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.DictReader(f))
for row in rows:
    row['started_at_epoch'] = datetime.fromisoformat(row['started_at']).timestamp()
print(json.dumps(rows))
)"),
                  {path})
        .array();
}

// A quick look while the run goes on; the table is read properly afterwards.
int capturesWritten(const QString& path) {
    return static_cast<int>(readFile(path).count(",capture,CP,success,"));
}

// Cycle number -> how often it ended with a successful capture.
QMap<int, int> capturedCycles(const QJsonArray& records) {
    QMap<int, int> cycles;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        // A capture that cleared the card path before the first cycle belongs to no cycle.
        if (record.value(QStringLiteral("operation")) == QStringLiteral("capture") &&
            record.value(QStringLiteral("result")) == QStringLiteral("success") &&
            !record.value(QStringLiteral("cycle")).toString().isEmpty()) {
            ++cycles[record.value(QStringLiteral("cycle")).toString().toInt()];
        }
    }
    return cycles;
}

int countOf(const QJsonArray& records, const QString& operation) {
    int count = 0;
    for (const QJsonValue& value : records) {
        count += value.toObject().value(QStringLiteral("operation")) == operation ? 1 : 0;
    }
    return count;
}

QStringList runArguments(const Simulator& sim, const QTemporaryDir& folder, int quantity) {
    return {QStringLiteral("--port"),      QStringLiteral("COM1=") + sim.device,
            QStringLiteral("--endurance"), QString::number(quantity),
            QStringLiteral("--csv"),       folder.filePath(QStringLiteral("run.csv")),
            QStringLiteral("--log"),       folder.filePath(QStringLiteral("run.log"))};
}

}  // namespace

void EnduranceRecoveryTest::killedAtAnyMomentThenResumed_data() {
    QTest::addColumn<QString>("moment");
    QTest::newRow("during a dispense") << "dispense";
    QTest::newRow("while the card moves, its dispense acknowledged") << "accepted";
    QTest::newRow("during the capture step's inline read") << "inline-read";
    QTest::newRow("between cycles") << "between";
}

void EnduranceRecoveryTest::killedAtAnyMomentThenResumed() {
    QFETCH(QString, moment);
    constexpr int kQuantity = 4;
    Simulator sim;
    QVERIFY(!sim.device.isEmpty());
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("run.csv"));
    QProcess run;
    run.start(program("k7console"), runArguments(sim, folder, kQuantity));
    QVERIFY(run.waitForStarted());

    // The second cycle, at the chosen moment.
    bool there = false;
    const QString log = folder.filePath(QStringLiteral("run.log"));
    if (moment == QLatin1String("dispense")) {
        there = sim.waitFor([&] { return sim.received("DC") == 2; }, 60s);
    } else if (moment == QLatin1String("accepted")) {
        // The log has the acknowledge; the card moves for 0.3 s.
        there = sim.waitFor(
            [&] {
                const QByteArray text = readFile(log);
                const qsizetype second =
                    text.indexOf("SD: 02 44 43 03", text.indexOf("SD: 02 44 43 03") + 1);
                return second > 0 && text.indexOf("RD: 06", second) > 0;
            },
            60s);
        QTest::qSleep(150);
    } else if (moment == QLatin1String("inline-read")) {
        there = sim.waitFor([&] { return sim.received("RF") == 2; }, 60s);
    } else {
        there = sim.waitFor([&] { return capturesWritten(csv) == 2; }, 60s);
    }
    QVERIFY2(there, sim.printed.right(2000).constData());
    ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
    QVERIFY(run.waitForFinished(5000));
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    const QString progress = QString::fromLocal8Bit(run.readAllStandardError());

    // Every record written before the kill is whole; the cycles it reported are all there.
    const QJsonArray before = csvRecords(csv);
    QVERIFY2(!before.isEmpty(), readFile(csv).constData());
    const QMap<int, int> countedBefore = capturedCycles(before);
    const QRegularExpression reported(QStringLiteral("(\\d+)/4 cycles \\|"));
    int reportedCycles = 0;
    for (auto it = reported.globalMatch(progress); it.hasNext();) {
        reportedCycles = it.next().captured(1).toInt();
    }
    QVERIFY2(countedBefore.size() >= reportedCycles && countedBefore.size() <= reportedCycles + 1,
             qPrintable(progress));
    // ... and agree with what the dispenser itself answered: a command it took may still have
    // been under way, nothing more.
    const int dispenses = countOf(before, QStringLiteral("dispense"));
    const int captures = countOf(before, QStringLiteral("capture"));
    QVERIFY(dispenses == sim.received("DC") || dispenses == sim.received("DC") - 1);
    QVERIFY(captures == sim.received("CP") || captures == sim.received("CP") - 1);
    QVERIFY(readFile(folder.filePath(QStringLiteral("run.log"))).contains("SD: 02 44 43 03"));

    // Gone on with, the run reaches its quantity with each cycle counted once, and the
    // dispenser has fed and captured exactly that many cards.
    QProcess resumed;
    resumed.start(program("k7console"),
                  runArguments(sim, folder, kQuantity) + QStringList{QStringLiteral("--resume")});
    QVERIFY(resumed.waitForFinished(120000));
    const QString told = QString::fromLocal8Bit(resumed.readAllStandardError());
    QCOMPARE(resumed.exitStatus(), QProcess::NormalExit);
    QVERIFY2(resumed.exitCode() == 0, qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("k7console: all 4 cycles done; 4/4 cycles")),
             qPrintable(told));
    const QJsonArray after = csvRecords(csv);
    const QMap<int, int> cycles = capturedCycles(after);
    QCOMPARE(cycles.keys(), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(cycles.values(), (QList<int>{1, 1, 1, 1}));
    for (qsizetype i = 0; i < before.size(); ++i) {
        QCOMPARE(after.at(i), before.at(i));
    }
    // A card the killed run left in the path was captured before the first cycle that went on:
    // the bin holds it too, and the stacker gave one card for each card in the bin.
    const int cleared = countOf(after, QStringLiteral("recovery"));
    QVERIFY(cleared <= 1);
    QCOMPARE(sim.statusNumber(QStringLiteral("bin")), kQuantity + cleared);
    QCOMPARE(sim.statusNumber(QStringLiteral("cards")), 50 - kQuantity - cleared);
    // Card for card: each card the stacker gave has its dispense row, each card in the bin its
    // capture row, those the killed run never saw end included (result unknown). Only a kill
    // between the dispenser's acknowledge and the program's reading of it can leave a card the
    // program never knew it had moved.
    const int fed = 50 - sim.statusNumber(QStringLiteral("cards"));
    const int dispenseRows = countOf(after, QStringLiteral("dispense"));
    QVERIFY2(
        dispenseRows == fed || (moment == QLatin1String("dispense") && dispenseRows == fed - 1),
        readFile(csv).constData());
    QCOMPARE(countOf(after, QStringLiteral("capture")), sim.statusNumber(QStringLiteral("bin")));
    QVERIFY(!QFileInfo::exists(csv + QStringLiteral(".accepted")));
}

// The dispenser falls silent, or keeps answering while its movement never ends, at some point
// of the second cycle: the run ends within the stall limit and one step, says why, and keeps
// what it counted.
void EnduranceRecoveryTest::stallEndsTheRun_data() {
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("step");
    QTest::newRow("silent during a dispense")
        << "dispense" << QByteArray("no-answer") << 2
        << "while waiting for the dispense (DC) to end; meanwhile ";
    QTest::newRow("silent in the capture step's inline read")
        << "inline-read" << QByteArray("no-answer") << 2 << "; meanwhile ";
    QTest::newRow("silent between cycles") << "between" << QByteArray("no-answer") << 2
                                           << "while sending the next dispense (DC); meanwhile ";
    QTest::newRow("a dispense that never ends")
        << "dispense" << QByteArray("stuck") << 1
        << "while waiting for the dispense (DC) to end; meanwhile ";
}

void EnduranceRecoveryTest::stallEndsTheRun() {
    QFETCH(QString, moment);
    QFETCH(QByteArray, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, step);
    constexpr int kStallSeconds = 6;
    Simulator sim;
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("run.csv"));
    QProcess run;
    run.start(
        program("k7console"),
        runArguments(sim, folder, 5) +
            QStringList{QStringLiteral("--stall-timeout"), QString::number(kStallSeconds),
                        QStringLiteral("--junit"), folder.filePath(QStringLiteral("run.xml"))});
    bool there = false;
    if (moment == QLatin1String("dispense")) {
        there = sim.waitFor([&] { return sim.received("DC") == 2; }, 60s);
    } else if (moment == QLatin1String("inline-read")) {
        there = sim.waitFor([&] { return sim.received("RF") == 1; }, 60s);
    } else {
        there = sim.waitFor([&] { return capturesWritten(csv) == 1; }, 60s);
    }
    QVERIFY(there);
    sim.control("fault " + fault + " on");
    QElapsedTimer sinceFault;
    sinceFault.start();

    // The limit counts from the last record, which came before the fault: the run ends within
    // the limit, one step of 3 s and the exchange that was under way.
    QVERIFY(run.waitForFinished((kStallSeconds + 3 + 10) * 1000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(sinceFault.elapsed() <= (kStallSeconds + 3 + 2) * 1000,
             qPrintable(QString::number(sinceFault.elapsed())));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == exitCode, qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("k7console: stalled: nothing counted for 6 seconds ")),
             qPrintable(told));
    QVERIFY2(told.contains(step), qPrintable(told));
    QVERIFY2(told.contains(QRegularExpression(QStringLiteral("; last status (AP|RF) "))),
             qPrintable(told));
    QVERIFY2(told.contains(QRegularExpression(
                 fault == "stuck" ? QStringLiteral("[1-9]\\d* with a movement under way")
                                  : QStringLiteral("met silence"))),
             qPrintable(told));
    // What was counted stays in the table, and the report says the run did not pass.
    QVERIFY(!capturedCycles(csvRecords(csv)).isEmpty() || moment != QLatin1String("between"));
    const QByteArray report = readFile(folder.filePath(QStringLiteral("run.xml")));
    QVERIFY2(report.contains("not finished: stalled"), report.constData());
}

// A run with a failing cycle, its results read back by the tools a lab uses.
void EnduranceRecoveryTest::resultsReadByTheirTools() {
    Simulator sim({QStringLiteral("--fail-every"), QStringLiteral("3")});
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("run.csv"));
    const QString junit = folder.filePath(QStringLiteral("run.xml"));
    const QString metrics = folder.filePath(QStringLiteral("run.prom"));
    const QString chart = folder.filePath(QStringLiteral("run.svg"));
    QProcess run;
    run.start(program("k7console"),
              runArguments(sim, folder, 5) + QStringList{QStringLiteral("--junit"), junit,
                                                         QStringLiteral("--metrics"), metrics,
                                                         QStringLiteral("--chart"), chart});
    QVERIFY(run.waitForFinished(120000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 1, qPrintable(told));
    // The last line names the failed command, its status characters and the Status lines.
    QVERIFY2(told.contains(QRegularExpression(QStringLiteral(
                 "k7console: stopped on a dispenser error: the dispense \\(DC\\) of cycle 3 "
                 "failed with status \\d{4}; Status: [^;]*Card Dispense Error"))),
             qPrintable(told));

    // CSV: every started_at is ISO 8601 and they follow the records' order.
    const QJsonArray records = csvRecords(csv);
    QCOMPARE(records.size(), 5);  // two whole cycles and the failed dispense
    double previous = 0;
    for (const QJsonValue& value : records) {
        const double at = value.toObject().value(QStringLiteral("started_at_epoch")).toDouble();
        QVERIFY(at >= previous);
        previous = at;
    }

    // JUnit, as a CI server's reader sees it.
    const QJsonObject suite = python(QStringLiteral(R"(
import json, sys
from junitparser import JUnitXml, Failure, Error
xml = JUnitXml.fromfile(sys.argv[1])
suites = list(xml) if hasattr(xml, '__iter__') else [xml]
out = {'tests': 0, 'failures': 0, 'messages': []}
for suite in suites:
    for case in suite:
        out['tests'] += 1
        for result in case.result:
            if isinstance(result, Failure):
                out['failures'] += 1
                out['messages'].append(result.message)
print(json.dumps(out))
)"),
                                     {junit})
                                  .object();
    // The three cycles run, and the two after the error that never ran, skipped.
    QCOMPARE(suite.value(QStringLiteral("tests")).toInt(), 5);
    QCOMPARE(suite.value(QStringLiteral("failures")).toInt(), 1);
    const QString failure = suite.value(QStringLiteral("messages")).toArray().at(0).toString();
    QVERIFY2(failure.contains(QStringLiteral("Card Dispense Error")), qPrintable(failure));

    // Prometheus text, as its own checker reads it.
    QProcess check;
    check.setStandardInputFile(metrics);
    check.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    const QByteArray text = readFile(metrics);
    QVERIFY(text.contains("k7_endurance_cycles_total{"));
    QVERIFY(text.contains("state=\"failed\"} 1"));

    // The chart, rendered back: the dispense line and the error mark are drawn.
    QSvgRenderer renderer(chart);
    QVERIFY(renderer.isValid());
    QImage picture(renderer.defaultSize(), QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    renderer.render(&painter);
    painter.end();
    int coloured = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            coloured += c.saturation() > 100 ? 1 : 0;
        }
    }
    QVERIFY(coloured > 50);
}

void EnduranceRecoveryTest::aMissingDeviceIsNamed() {
    QTemporaryDir folder;
    const QString device = folder.filePath(QStringLiteral("ttyUSB9"));
    QProcess run;
    run.start(program("k7console"), {QStringLiteral("--port"), QStringLiteral("COM1=") + device,
                                     QStringLiteral("--endurance"), QStringLiteral("3")});
    QVERIFY(run.waitForFinished(30000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 2);
    QVERIFY2(told.contains(QStringLiteral("k7console: could not open the port: COM1: the device %1 "
                                          "does not exist")
                               .arg(device)),
             qPrintable(told));
}

namespace {

// The records' numbers, in the table's order.
QList<int> recordNumbers(const QJsonArray& records) {
    QList<int> numbers;
    for (const QJsonValue& value : records) {
        numbers.append(value.toObject().value(QStringLiteral("record")).toString().toInt());
    }
    return numbers;
}

QList<int> oneTo(int last) {
    QList<int> numbers;
    for (int i = 1; i <= last; ++i) {
        numbers.append(i);
    }
    return numbers;
}

}  // namespace

// A table and log that hold records are left byte for byte as they were by a run that is
// refused for them, or that never starts: no port is opened for the first, and the second never
// finds its dispenser.
void EnduranceRecoveryTest::existingRecordsAreLeftAsTheyWere_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("deviceThere");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("neither --resume nor --overwrite") << QStringList{} << true << 64;
    QTest::newRow("--overwrite, the device missing")
        << QStringList{QStringLiteral("--overwrite")} << false << 2;
    QTest::newRow("--resume, the device missing")
        << QStringList{QStringLiteral("--resume")} << false << 2;
}

void EnduranceRecoveryTest::existingRecordsAreLeftAsTheyWere() {
    QFETCH(QStringList, options);
    QFETCH(bool, deviceThere);
    QFETCH(int, exitCode);
    Simulator sim;
    QTemporaryDir folder;
    const QByteArray table =
        "record,test,cycle,operation,command,result,started_s,duration_ms,status,started_at\r\n"
        "1,1,1,dispense,DC,success,1.000,500.000,0001,2026-12-16T03:12:04.318+01:00\r\n"
        "2,1,1,capture,CP,success,5.000,700.000,0000,2026-12-16T03:12:08.318+01:00\r\n"
        "3,1,2,dispense,DC,succ";
    const QByteArray log = "SD: 02 44 43 03 06 \r\nRD: 06\r\nSD: 05\r\n";
    for (const auto& [name, content] :
         {std::pair{QStringLiteral("run.csv"), table}, std::pair{QStringLiteral("run.log"), log}}) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The records; the results files are no records.
    const auto hashes = [&folder] {
        QStringList all;
        for (const QString& name :
             QDir(folder.path())
                 .entryList({QStringLiteral("*.csv*"), QStringLiteral("*.log")}, QDir::Files)) {
            all.append(name + QLatin1Char(' ') +
                       QString::fromLatin1(QCryptographicHash::hash(readFile(folder.filePath(name)),
                                                                    QCryptographicHash::Sha256)
                                               .toHex()));
        }
        return all;
    };
    const QStringList before = hashes();
    QStringList arguments = runArguments(sim, folder, 3) + options;
    arguments << QStringLiteral("--junit") << folder.filePath(QStringLiteral("run.xml"))
              << QStringLiteral("--metrics") << folder.filePath(QStringLiteral("run.prom"));
    if (!deviceThere) {
        arguments[1] = QStringLiteral("COM1=") + folder.filePath(QStringLiteral("ttyUSB9"));
    }
    QProcess run;
    run.start(program("k7console"), arguments);
    QVERIFY(run.waitForFinished(30000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(run.exitCode() == exitCode, qPrintable(told));
    QCOMPARE(hashes(), before);
    // A run that could not connect says so where the alerts look; one refused before it tried
    // writes nothing.
    const QByteArray metrics = readFile(folder.filePath(QStringLiteral("run.prom")));
    QCOMPARE(metrics.contains("state=\"failed\"} 1"), !deviceThere);
    QCOMPARE(readFile(folder.filePath(QStringLiteral("run.xml"))).contains("errors=\"1\""),
             !deviceThere);
    sim.take();
    QVERIFY2(!sim.printed.contains("RX"), sim.printed.constData());
}

// A second run that names the table or log another run is writing, by its name or through a
// symbolic link, is refused before it opens its port; the first run's table stays one run's.
void EnduranceRecoveryTest::aSecondRunOnTheSameFilesIsRefused_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("throughALink");
    QTest::newRow("the table") << "run.csv" << false;
    QTest::newRow("the table through a link") << "run.csv" << true;
    QTest::newRow("the log") << "run.log" << false;
    // Replaced whole by each run, the results files are locked for the run as well.
    QTest::newRow("the metrics") << "run.prom" << false;
    QTest::newRow("the metrics through a link") << "run.prom" << true;
    QTest::newRow("the JUnit report") << "run.xml" << false;
}

void EnduranceRecoveryTest::aSecondRunOnTheSameFilesIsRefused() {
    QFETCH(QString, file);
    QFETCH(bool, throughALink);
    Simulator first;
    Simulator second;
    QTemporaryDir folder;
    QTemporaryDir otherFolder;
    const auto results = [](const QTemporaryDir& where) {
        return QStringList{QStringLiteral("--metrics"), where.filePath(QStringLiteral("run.prom")),
                           QStringLiteral("--junit"), where.filePath(QStringLiteral("run.xml"))};
    };
    QProcess run;
    run.start(program("k7console"), runArguments(first, folder, 2) + results(folder));
    QVERIFY(first.waitFor([&] { return first.received("DC") == 1; }, 60s));

    QString named = folder.filePath(file);
    if (throughALink) {
        named = otherFolder.filePath(QStringLiteral("link-") + file);
        QVERIFY(QFile::link(folder.filePath(file), named));
    }
    QStringList arguments = runArguments(second, otherFolder, 2) + results(otherFolder);
    const QString option = file.endsWith(QLatin1String(".csv"))    ? QStringLiteral("--csv")
                           : file.endsWith(QLatin1String(".log"))  ? QStringLiteral("--log")
                           : file.endsWith(QLatin1String(".prom")) ? QStringLiteral("--metrics")
                                                                   : QStringLiteral("--junit");
    arguments[arguments.indexOf(option) + 1] = named;
    // Whether it asks to go on with the run or is the same command started again, it is
    // refused as another run's file, before its port is opened: its dispenser hears nothing.
    for (const QString& goOn : {QStringLiteral("--resume"), QString()}) {
        QStringList asked = arguments;
        if (!goOn.isEmpty()) {
            asked << goOn;
        }
        QProcess intruder;
        intruder.start(program("k7console"), asked);
        QVERIFY(intruder.waitForFinished(30000));
        const QString told = QString::fromLocal8Bit(intruder.readAllStandardError());
        QVERIFY2(intruder.exitCode() == 2, qPrintable(told));
        QVERIFY2(
            told.contains(
                QStringLiteral(": another run is writing it (process %1)").arg(run.processId())),
            qPrintable(told));
        second.take();
        QVERIFY2(!second.printed.contains("RX"), second.printed.constData());
    }

    QVERIFY(run.waitForFinished(120000));
    QCOMPARE(run.exitCode(), 0);
    const QJsonArray records = csvRecords(folder.filePath(QStringLiteral("run.csv")));
    QCOMPARE(recordNumbers(records), oneTo(static_cast<int>(records.size())));
    QCOMPARE(capturedCycles(records).keys(), (QList<int>{1, 2}));
}

// A log on a disk with no room left cannot take the detection's lines once the dispenser is
// found: the run ends before its first cycle with status 2, its metrics say so for the alerts,
// and the empty log it made is gone.
void EnduranceRecoveryTest::aLogThatCannotBeStartedStillHasItsMetrics() {
    QTemporaryDir mountPoint;
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint.path()});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit ||
        mount.exitCode() != 0) {
        QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here (it takes root): ") +
                         QString::fromLocal8Bit(mount.readAllStandardError()).trimmed()));
    }
    const auto unmount = qScopeGuard(
        [&mountPoint] { QProcess::execute(QStringLiteral("umount"), {mountPoint.path()}); });
    {
        // Filled to the last byte, whatever the file system counts as free.
        QFile filler(mountPoint.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'x');
        while (filler.write(page) > 0) {
        }
        while (filler.write(page.left(1)) > 0) {
        }
    }
    Simulator sim;
    QTemporaryDir results;
    const QString metrics = results.filePath(QStringLiteral("run.prom"));
    QProcess run;
    run.start(
        program("k7console"),
        {QStringLiteral("--port"), QStringLiteral("COM1=") + sim.device,
         QStringLiteral("--endurance"), QStringLiteral("3"), QStringLiteral("--csv"),
         results.filePath(QStringLiteral("run.csv")), QStringLiteral("--log"),
         mountPoint.filePath(QStringLiteral("run.log")), QStringLiteral("--metrics"), metrics});
    QVERIFY(run.waitForFinished(60000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(run.exitCode() == 2, qPrintable(told));
    QVERIFY2(
        told.contains(QStringLiteral("cannot write ")) && told.contains(QStringLiteral("run.log")),
        qPrintable(told));
    QVERIFY2(readFile(metrics).contains("state=\"failed\"} 1"), readFile(metrics).constData());
    QVERIFY(readFile(metrics).contains("k7_endurance_failure_info{"));
    QCOMPARE(QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("filler")});
}

// A table that cannot grow, on a full disk or past the size limit of the files the process
// may write (`ulimit -f`): the run ends with status 2 naming the file and the cycle whose row it
// could not write, leaves no row half written, and its JUnit report and metrics tell the same
// story as the table.
void EnduranceRecoveryTest::aFullDiskEndsTheRunAtOnce_data() {
    QTest::addColumn<bool>("fileSizeLimit");
    QTest::newRow("full disk") << false;
    QTest::newRow("file size limit") << true;
}

void EnduranceRecoveryTest::aFullDiskEndsTheRunAtOnce() {
    QFETCH(bool, fileSizeLimit);
    QTemporaryDir mountPoint;
    bool mounted = false;
    const auto unmount = qScopeGuard([&mountPoint, &mounted] {
        if (mounted) {
            QProcess::execute(QStringLiteral("umount"), {mountPoint.path()});
        }
    });
    if (!fileSizeLimit) {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint.path()});
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit ||
            mount.exitCode() != 0) {
            QSKIP(qPrintable(
                QStringLiteral("a small tmpfs cannot be mounted here (it takes root): ") +
                QString::fromLocal8Bit(mount.readAllStandardError()).trimmed()));
        }
        mounted = true;
    }
    // A table of an earlier run that nearly fills its page of the disk, and room for two more
    // pages, which the log and the file of accepted commands take: the next row of the table
    // finds the disk full. Under the size limit, a table of manual commands (which no cycle
    // counts, and the reports leave out) that nearly reaches the limit.
    constexpr qsizetype kLimit = 16 * 512;  // ulimit -f counts blocks of 512 bytes
    const QString csv = mountPoint.filePath(QStringLiteral("run.csv"));
    {
        QByteArray table =
            "record,test,cycle,operation,command,result,started_s,duration_ms,"
            "status,started_at\r\n";
        int record = 0;
        for (int cycle = 1; table.size() < (fileSizeLimit ? kLimit - 120 : 3900); ++cycle) {
            for (const char* row : {"dispense,DC,success,1.000,500.000,0001",
                                    "capture,CP,success,5.000,700.000,0000"}) {
                table +=
                    QByteArray::number(++record) +
                    (fileSizeLimit ? QByteArray(",,,") : ",1," + QByteArray::number(cycle) + ',') +
                    row + ",2026-12-16T03:12:04.318+01:00\r\n";
            }
        }
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(table), table.size());
    }
    if (!fileSizeLimit) {
        QFile filler(mountPoint.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const qint64 room = QStorageInfo(mountPoint.path()).bytesAvailable();
        QVERIFY(filler.write(QByteArray(room - 2 * 4096, 'x')) > 0);
    }
    Simulator sim;
    QTemporaryDir results;
    const QString junit = results.filePath(QStringLiteral("run.xml"));
    const QString metrics = results.filePath(QStringLiteral("run.prom"));
    // Under the size limit, few enough cycles for the JUnit report to stay below it.
    const int quantity = fileSizeLimit ? 5 : 100;
    QStringList arguments{QStringLiteral("--port"),      QStringLiteral("COM1=") + sim.device,
                          QStringLiteral("--endurance"), QString::number(quantity),
                          QStringLiteral("--csv"),       csv,
                          QStringLiteral("--junit"),     junit,
                          QStringLiteral("--metrics"),   metrics,
                          QStringLiteral("--resume")};
    QProcess run;
    if (fileSizeLimit) {
        // The log would reach the limit first.
        arguments << QStringLiteral("--mode") << QStringLiteral("out");
        run.start(
            QStringLiteral("/bin/sh"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("ulimit -f %1 && exec \"$0\" \"$@\"").arg(kLimit / 512),
                        program("k7console")} +
                arguments);
    } else {
        arguments << QStringLiteral("--log") << mountPoint.filePath(QStringLiteral("run.log"));
        run.start(program("k7console"), arguments);
    }
    QVERIFY(run.waitForFinished(120000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 2, qPrintable(told.right(1500)));
    const QRegularExpressionMatch failed =
        QRegularExpression(
            QStringLiteral("\nk7console: cannot write [^:]+run.csv: (no space left on device|file "
                           "too large) \\(the row of the \\w+ \\(\\w+\\) of cycle (\\d+)\\)\n"))
            .match(told);
    QVERIFY2(failed.hasMatch(), qPrintable(told.right(1500)));
    const int unwritten = failed.captured(2).toInt();
    QVERIFY2(!told.contains(QStringLiteral("all %1 cycles done").arg(quantity)),
             qPrintable(told.right(1500)));
    // The other results are written and say the same.
    QVERIFY2(readFile(metrics).contains("state=\"failed\"} 1"), readFile(metrics).constData());
    QVERIFY(readFile(metrics).contains("k7_endurance_failure_info{"));
    QVERIFY2(readFile(junit).contains(failed.captured(1).toUtf8()), qPrintable(told.right(1500)));

    // Each file there is whole for its reader; nothing else was left behind.
    const QStringList left = QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : left) {
        QVERIFY2(QStringList({"filler", "run.csv", "run.log", "run.csv.accepted"}).contains(name),
                 qPrintable(left.join(QLatin1Char(' '))));
    }
    const QJsonArray records = csvRecords(csv);
    QCOMPARE(recordNumbers(records), oneTo(static_cast<int>(records.size())));
    QVERIFY(readFile(csv).endsWith("\r\n"));
    // The table's cycles, as its reader counts them: the one whose row is missing is not one.
    const QString closing = fileSizeLimit ? QStringLiteral("dispense") : QStringLiteral("capture");
    int cyclesInTable = 0;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        cyclesInTable += record.value(QStringLiteral("operation")) == closing &&
                                 !record.value(QStringLiteral("cycle")).toString().isEmpty() &&
                                 record.value(QStringLiteral("result")) == QStringLiteral("success")
                             ? 1
                             : 0;
    }
    QVERIFY(cyclesInTable < unwritten);
    // JUnit names the cycle whose row is missing as the one the run ended in; the cycles after
    // it never ran.
    const QJsonObject report = python(QStringLiteral(R"(
import json, sys
from junitparser import JUnitXml, Failure, Error, Skipped
out = {'passed': [], 'error': [], 'skipped': 0, 'tests': 0}
for suite in JUnitXml.fromfile(sys.argv[1]):
    out['tests'] += suite.tests
    for case in suite:
        kinds = [type(result) for result in case.result]
        if Error in kinds: out['error'].append(case.name)
        elif Skipped in kinds: out['skipped'] += 1
        elif not kinds: out['passed'].append(case.name)
print(json.dumps(out))
)"),
                                      {junit})
                                   .object();
    QCOMPARE(report.value(QStringLiteral("error")).toArray(),
             QJsonArray({QStringLiteral("cycle %1").arg(unwritten)}));
    QCOMPARE(report.value(QStringLiteral("passed")).toArray().size(), cyclesInTable);
    QCOMPARE(report.value(QStringLiteral("tests")).toInt(), quantity);
    // The metrics count what the table holds, as promtool reads them.
    QProcess check;
    check.setStandardInputFile(metrics);
    check.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    QVERIFY2(
        QString::fromUtf8(readFile(metrics))
            .contains(QRegularExpression(
                QStringLiteral("\nk7_endurance_cycles_total\\{[^}]*\\} %1\n").arg(cyclesInTable))),
        readFile(metrics).constData());
}

// A USB adapter that drops off the bus and comes back under the same name: with --reconnect
// the run waits for it, reconnects, clears the card path and completes its cycles, each
// counted once; one that stays away ends the run as a lost connection.
void EnduranceRecoveryTest::ridesOutADroppedAdapter_data() {
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("back after two seconds") << true;
    QTest::newRow("gone for good") << false;
}

void EnduranceRecoveryTest::ridesOutADroppedAdapter() {
    QFETCH(bool, comesBack);
    constexpr int kQuantity = 3;
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyUSB-k7"));
    Simulator sim({QStringLiteral("--link"), link});
    QVERIFY(QFileInfo::exists(link));
    const QString csv = folder.filePath(QStringLiteral("run.csv"));
    QStringList arguments = runArguments(sim, folder, kQuantity);
    arguments[1] = QStringLiteral("COM1=") + link;
    arguments << QStringLiteral("--reconnect")
              << (comesBack ? QStringLiteral("20") : QStringLiteral("3"));
    QProcess run;
    run.start(program("k7console"), arguments);
    QVERIFY(sim.waitFor([&] { return sim.received("DC") == 2; }, 60s));
    sim.control("unplug");
    QElapsedTimer away;
    away.start();
    if (comesBack) {
        QTest::qWait(2000);
        sim.control("plug");
    }
    QVERIFY(run.waitForFinished(120000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    const QJsonArray records = csvRecords(csv);
    QVERIFY2(countOf(records, QStringLiteral("device-lost")) == 1, qPrintable(told));
    if (!comesBack) {
        QVERIFY2(run.exitCode() == 2, qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("did not come back within 3 seconds")),
                 qPrintable(told));
        QVERIFY2(away.elapsed() < 8000, qPrintable(QString::number(away.elapsed())));
        return;
    }
    QVERIFY2(run.exitCode() == 0, qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("is back after")), qPrintable(told));
    QCOMPARE(countOf(records, QStringLiteral("device-back")), 1);
    const QMap<int, int> cycles = capturedCycles(records);
    QCOMPARE(cycles.keys(), oneTo(kQuantity));
    QCOMPARE(cycles.values(), (QList<int>{1, 1, 1}));
    const int cleared = countOf(records, QStringLiteral("recovery"));
    QCOMPARE(sim.statusNumber(QStringLiteral("bin")), kQuantity + cleared);
    QCOMPARE(sim.statusNumber(QStringLiteral("cards")), 50 - kQuantity - cleared);
}

// SIGTERM ends the run in seconds with status 143 whatever the dispenser does meanwhile, and
// its last line says so.
void EnduranceRecoveryTest::aSignalEndsTheRunWhateverTheLineDoes_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("silent") << QByteArray("no-answer");
    QTest::newRow("NAK") << QByteArray("nak");
    QTest::newRow("answers not understood") << QByteArray("bad-header");
    QTest::newRow("a movement that never ends") << QByteArray("stuck");
}

void EnduranceRecoveryTest::aSignalEndsTheRunWhateverTheLineDoes() {
    QFETCH(QByteArray, fault);
    Simulator sim;
    QTemporaryDir folder;
    QProcess run;
    run.start(program("k7console"), runArguments(sim, folder, 5));
    QVERIFY(sim.waitFor([&] { return sim.received("DC") == 2; }, 60s));
    sim.control("fault " + fault + " on");
    QTest::qWait(1500);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
    QVERIFY(run.waitForFinished(30000));
    const QString told = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(sinceSignal.elapsed() < 9000, qPrintable(QString::number(sinceSignal.elapsed())));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 143, qPrintable(told));
    // The last line says why the run ended, whatever the line did.
    QVERIFY2(told.trimmed()
                 .split(QLatin1Char('\n'))
                 .last()
                 .startsWith(QStringLiteral("k7console: terminated by SIGTERM; ")),
             qPrintable(told));
    // Every record is whole and numbered in order.
    const QJsonArray records = csvRecords(folder.filePath(QStringLiteral("run.csv")));
    QCOMPARE(recordNumbers(records), oneTo(static_cast<int>(records.size())));
}

QTEST_MAIN(EnduranceRecoveryTest)
#include "tst_endurance_recovery.moc"
