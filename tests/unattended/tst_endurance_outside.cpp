// What the world outside does to an unattended run, through the program itself against k7sim on
// a pseudo-terminal: the hang-up of a closed session, a signal that comes before the first
// command, a standard error that nobody reads any more, a process stopped and continued, and a
// device that comes back but cannot be made ready. The results are read by their own tools.

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

#include <pty.h>
#include <unistd.h>

using namespace std::chrono_literals;

class EnduranceOutsideTest : public QObject {
    Q_OBJECT
private slots:
    void aHangUpStopsTheRun_data();
    void aHangUpStopsTheRun();
    void aStandardErrorNobodyReadsEndsNothing_data();
    void aStandardErrorNobodyReadsEndsNothing();
    void aStoppedTerminalHoldsNothingUp_data();
    void aStoppedTerminalHoldsNothingUp();
    void aSignalBeforeTheFirstCommandSendsNothing_data();
    void aSignalBeforeTheFirstCommandSendsNothing();
    void aStopAndContinueIsNoStall();
    void aDeviceBackButNotReadyIsNamed();
};

namespace {

QString program(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

// k7sim with quick movements, printing every frame and reading control commands; its device
// path (or the link to it) is what a run is pointed at.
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
    void control(const QByteArray& line) {
        process.write(line + '\n');
        process.waitForBytesWritten(5000);
    }
    // How often the dispenser received a command frame ("DC", "FC0"; "" for any frame), after
    // a short quiet spell.
    int received(const char* command) {
        while (process.waitForReadyRead(100)) {
            printed += process.readAllStandardOutput();
        }
        printed += process.readAllStandardOutput();
        QByteArray frame = "RX 02";
        for (const char* c = command; *c != 0; ++c) {
            frame += ' ' + QByteArray::number(static_cast<uchar>(*c), 16).toUpper();
        }
        return static_cast<int>(printed.count(*command == 0 ? QByteArray("RX ") : frame + " 03"));
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limit.count()) {
                return false;
            }
        }
        return true;
    }
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList runArguments(const QString& device, const QTemporaryDir& folder, int quantity,
                         const char* mode) {
    return {QStringLiteral("--endurance"), QString::number(quantity),
            QStringLiteral("--mode"),      QLatin1String(mode),
            QStringLiteral("--port"),      QStringLiteral("COM1=") + device,
            QStringLiteral("--csv"),       folder.filePath(QStringLiteral("run.csv")),
            QStringLiteral("--junit"),     folder.filePath(QStringLiteral("run.xml")),
            QStringLiteral("--metrics"),   folder.filePath(QStringLiteral("run.prom"))};
}

QString lastLine(const QByteArray& told) {
    return QString::fromLocal8Bit(told).trimmed().split(QLatin1Char('\n')).last();
}

// The JUnit report as a CI server's reader sees it: its test cases and their errors.
QJsonObject junitAsRead(const QString& path) {
    QProcess python;
    // The system's Python, which has the reader from the system's packages.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys
from junitparser import JUnitXml, Error, Failure
cases = [case for suite in JUnitXml.fromfile(sys.argv[1]) for case in suite]
print(json.dumps({'tests': len(cases),
                  'failures': sum(isinstance(r, Failure) for c in cases for r in c.result),
                  'errors': sum(isinstance(r, Error) for c in cases for r in c.result)}))
)"),
                                                      path});
    python.waitForFinished(30000);
    if (python.exitCode() != 0) {
        qWarning().noquote() << python.readAllStandardError();
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Whether promtool finds the metrics well formed; its complaint otherwise.
QByteArray promtoolComplaint(const QString& path) {
    QProcess check;
    check.setStandardInputFile(path);
    check.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    check.waitForFinished(30000);
    return check.exitCode() == 0 ? QByteArray() : check.readAllStandardError() + " ";
}

}  // namespace

// A dropped ssh session hangs the run up: it performs Stop as SIGTERM does and writes its
// files. A run started under nohup goes on.
void EnduranceOutsideTest::aHangUpStopsTheRun_data() {
    QTest::addColumn<bool>("underNohup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QByteArray>("state");
    QTest::newRow("hung up") << false << 129 << "k7console: hung up by SIGHUP; "
                             << QByteArray("interrupted");
    QTest::newRow("started under nohup")
        << true << 0 << "k7console: all 2 cycles done; 2/2 cycles" << QByteArray("passed");
}

void EnduranceOutsideTest::aHangUpStopsTheRun() {
    QFETCH(bool, underNohup);
    QFETCH(int, status);
    QFETCH(QString, told);
    QFETCH(QByteArray, state);
    Simulator sim;
    QTemporaryDir folder;
    const QStringList arguments = runArguments(sim.device, folder, underNohup ? 2 : 5, "out");
    QProcess run;
    if (underNohup) {
        run.start(QStringLiteral("nohup"), QStringList{program("k7console")} + arguments);
    } else {
        run.start(program("k7console"), arguments);
    }
    QVERIFY(sim.waitFor([&] { return sim.received("FC0") == 1; }, 30s));
    ::kill(static_cast<pid_t>(run.processId()), SIGHUP);
    QVERIFY(run.waitForFinished(30000));
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == status, err.constData());
    QVERIFY2(lastLine(err).startsWith(told), err.constData());

    const QString metrics = folder.filePath(QStringLiteral("run.prom"));
    QCOMPARE(promtoolComplaint(metrics), QByteArray());
    QVERIFY2(readFile(metrics).contains("state=\"" + state + "\"} 1"),
             readFile(metrics).constData());
    const QJsonObject report = junitAsRead(folder.filePath(QStringLiteral("run.xml")));
    QVERIFY(report.value(QStringLiteral("tests")).toInt() >= (underNohup ? 2 : 1));
    QCOMPARE(report.value(QStringLiteral("failures")).toInt(), 0);
}

// `2>&1 | head -1` or a standard error closed from the start: the run goes on to its end,
// its progress dropped, its files whole; none of its messages lands in a file of its own.
void EnduranceOutsideTest::aStandardErrorNobodyReadsEndsNothing_data() {
    QTest::addColumn<QString>("shell");
    QTest::newRow("a reader that goes away")
        << R"("$@" 2>&1 | head -1 > /dev/null; exit ${PIPESTATUS[0]})";
    QTest::newRow("closed from the start") << R"("$@" 2>&-)";
}

void EnduranceOutsideTest::aStandardErrorNobodyReadsEndsNothing() {
    QFETCH(QString, shell);
    Simulator sim;
    QTemporaryDir folder;
    QProcess run;
    run.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), shell,
                                                  QStringLiteral("bash"), program("k7console")} +
                                          runArguments(sim.device, folder, 3, "out"));
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(sim.received("FC0"), 3);

    const QList<QByteArray> rows = readFile(folder.filePath(QStringLiteral("run.csv"))).split('\n');
    QCOMPARE(rows.size(), 5);  // the header, three rows, and nothing after the last line end
    for (qsizetype i = 1; i < 4; ++i) {
        QVERIFY2(rows.at(i).startsWith(QByteArray::number(i) + ",1,"), rows.at(i).constData());
    }
    const QString metrics = folder.filePath(QStringLiteral("run.prom"));
    QCOMPARE(promtoolComplaint(metrics), QByteArray());
    QVERIFY(readFile(metrics).contains("state=\"passed\"} 1"));
    const QJsonObject report = junitAsRead(folder.filePath(QStringLiteral("run.xml")));
    QCOMPARE(report.value(QStringLiteral("tests")).toInt(), 3);
    QCOMPARE(report.value(QStringLiteral("errors")).toInt(), 0);
}

// A terminal stopped with Ctrl-S takes no more output: the run goes on to its end all the same,
// or ends on SIGTERM within seconds, its progress dropped.
void EnduranceOutsideTest::aStoppedTerminalHoldsNothingUp_data() {
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("signalNumber");  // 0: none
    QTest::addColumn<int>("status");
    QTest::newRow("to its end") << 2 << 0 << 0;
    QTest::newRow("SIGTERM") << 50 << int(SIGTERM) << 143;
}

void EnduranceOutsideTest::aStoppedTerminalHoldsNothingUp() {
    QFETCH(int, quantity);
    QFETCH(int, signalNumber);
    QFETCH(int, status);
    int master = -1;
    int slave = -1;
    char name[256] = {};
    QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(master);
        ::close(slave);
    });
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("run.csv"));
    QProcess run;
    run.setStandardErrorFile(QString::fromLocal8Bit(name), QIODevice::Append);
    run.start(program("k7console"), {QStringLiteral("--simulate"), QStringLiteral("--endurance"),
                                     QString::number(quantity), QStringLiteral("--mode"),
                                     QStringLiteral("out"), QStringLiteral("--csv"), csv});
    QVERIFY(run.waitForStarted(5000));
    QTest::qWait(1500);
    // Ctrl-S, as the operator types it on that terminal.
    QCOMPARE(::write(master, "\x13", 1), 1);
    if (signalNumber != 0) {
        QTest::qWait(3000);
        ::kill(static_cast<pid_t>(run.processId()), signalNumber);
    }
    QElapsedTimer ending;
    ending.start();
    QVERIFY(run.waitForFinished(40000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), status);
    if (signalNumber != 0) {
        QVERIFY2(ending.elapsed() < 12000, qPrintable(QString::number(ending.elapsed())));
    } else {
        QCOMPARE(readFile(csv).count("\r\n"), 1 + quantity);
    }
}

// A signal that came before the program could take it (pending as it starts) ends the run
// before its first command: the line stays silent, the detection included, and no file is made.
void EnduranceOutsideTest::aSignalBeforeTheFirstCommandSendsNothing_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("told");
    QTest::newRow("SIGTERM") << int(SIGTERM)
                             << "k7console: terminated by SIGTERM before the first command";
    QTest::newRow("SIGHUP") << int(SIGHUP)
                            << "k7console: hung up by SIGHUP before the first command";
}

void EnduranceOutsideTest::aSignalBeforeTheFirstCommandSendsNothing() {
    QFETCH(int, signalNumber);
    QFETCH(QString, told);
    Simulator sim;
    QTemporaryDir folder;
    QProcess run;
    run.setChildProcessModifier([signalNumber] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, signalNumber);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        ::raise(signalNumber);
    });
    run.start(program("k7console"), runArguments(sim.device, folder, 2, "capture"));
    QVERIFY(run.waitForFinished(20000));
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 128 + signalNumber, err.constData());
    QVERIFY2(lastLine(err) == told, err.constData());
    QCOMPARE(sim.received(""), 0);
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("run.csv"))));
}

// A process stopped for longer than the stall limit (SIGSTOP, as a debugger or Ctrl-Z does),
// then continued, goes on with its cycles: the time it did not run is nobody's silence.
void EnduranceOutsideTest::aStopAndContinueIsNoStall() {
    Simulator sim;
    QTemporaryDir folder;
    QProcess run;
    run.start(program("k7console"),
              runArguments(sim.device, folder, 3, "out") +
                  QStringList{QStringLiteral("--stall-timeout"), QStringLiteral("6")});
    QVERIFY(sim.waitFor([&] { return sim.received("FC0") == 1; }, 30s));
    const auto pid = static_cast<pid_t>(run.processId());
    ::kill(pid, SIGSTOP);
    QTest::qWait(9000);
    ::kill(pid, SIGCONT);
    QVERIFY(run.waitForFinished(60000));
    const QByteArray err = run.readAllStandardError();
    QVERIFY2(run.exitCode() == 0, err.constData());
    QVERIFY2(lastLine(err).startsWith(QStringLiteral("k7console: all 3 cycles done; 3/3")),
             err.constData());
    QCOMPARE(sim.received("FC0"), 3);
}

// An adapter that comes back with a dispenser that does not answer: the run says so, not that
// the device never came back.
void EnduranceOutsideTest::aDeviceBackButNotReadyIsNamed() {
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyUSB-k7"));
    Simulator sim({QStringLiteral("--link"), link});
    QProcess run;
    run.start(program("k7console"),
              runArguments(link, folder, 5, "out") +
                  QStringList{QStringLiteral("--reconnect"), QStringLiteral("3")});
    QVERIFY(sim.waitFor([&] { return sim.received("FC0") == 1; }, 30s));
    sim.control("unplug");
    sim.control("fault no-answer on");
    QTest::qWait(1000);
    sim.control("plug");
    QVERIFY(run.waitForFinished(30000));
    const QByteArray err = run.readAllStandardError();
    QVERIFY2(run.exitCode() == 2, err.constData());
    QVERIFY2(lastLine(err).startsWith(
                 QStringLiteral("k7console: the connection to the dispenser was lost: COM1 "
                                "(%1) came back but could not be made ready within 3 seconds of "
                                "its latest disappearance: it never answered")
                     .arg(link)),
             err.constData());
    QVERIFY(readFile(folder.filePath(QStringLiteral("run.prom"))).contains("state=\"lost\"} 1"));
}

QTEST_GUILESS_MAIN(EnduranceOutsideTest)
#include "tst_endurance_outside.moc"
