// The line capture as the programs write it: an endurance run of k7console and k7sim on a
// pseudo-terminal, each capturing its own side, read back with tshark; and a console killed in
// the middle of a run, whose capture still opens.

#include "link/frame.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class LineCaptureProcessTest : public QObject {
    Q_OBJECT
private slots:
    void bothSidesOfAnEnduranceRun();
    void aCaptureCutByAKillStillOpens();
    void aRunDecodedByTheDissector();
};

namespace {

QString program(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

constexpr int kInbound = 1;
constexpr int kOutbound = 2;
constexpr int kEvent = 0;

struct Packet {
    qint64 microseconds = 0;
    int direction = kEvent;
    QString comment;
    QByteArray bytes;
};

struct Capture {
    int status = -1;  // tshark's
    QString complaints;
    QList<Packet> packets;

    QByteArray bytes(int direction) const {
        QByteArray all;
        for (const Packet& packet : packets) {
            if (packet.direction == direction) {
                all += packet.bytes;
            }
        }
        return all;
    }
    QStringList comments() const {
        QStringList all;
        for (const Packet& packet : packets) {
            if (packet.direction == kEvent) {
                all.append(packet.comment);
            }
        }
        return all;
    }
    int count(int direction, const QByteArray& bytes) const {
        return static_cast<int>(
            std::count_if(packets.cbegin(), packets.cend(), [&](const Packet& packet) {
                return packet.direction == direction && packet.bytes == bytes;
            }));
    }
    bool timesIncrease() const {
        for (qsizetype i = 1; i < packets.size(); ++i) {
            if (packets[i].microseconds < packets[i - 1].microseconds) {
                return false;
            }
        }
        return true;
    }
};

// Every packet as tshark decodes it.
Capture readBack(const QString& path) {
    QProcess tshark;
    tshark.start(
        QStringLiteral("tshark"),
        {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"),
         QStringLiteral("-e"), QStringLiteral("frame.time_epoch"), QStringLiteral("-e"),
         QStringLiteral("frame.packet_flags_direction"), QStringLiteral("-e"),
         QStringLiteral("frame.comment"), QStringLiteral("-e"), QStringLiteral("data.data")});
    Capture capture;
    if (!tshark.waitForStarted() || !tshark.waitForFinished(60000)) {
        capture.complaints = QStringLiteral("tshark (Debian package tshark) did not run");
        return capture;
    }
    capture.status = tshark.exitCode();
    capture.complaints =
        QString::fromLocal8Bit(tshark.readAllStandardError())
            .remove(QRegularExpression(QStringLiteral("Running as user \"root\"[^\n]*\n?")))
            .trimmed();
    const QList<QByteArray> lines = tshark.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 4) {
            continue;
        }
        Packet packet;
        const QList<QByteArray> time = fields[0].split('.');
        packet.microseconds = time[0].toLongLong() * 1000000 + time.value(1).left(6).toLongLong();
        packet.direction = fields[1].isEmpty() ? kEvent : fields[1].toInt(nullptr, 16) & 3;
        packet.comment = QString::fromUtf8(fields[2]);
        packet.bytes = QByteArray::fromHex(fields[3]);
        capture.packets.append(packet);
    }
    return capture;
}

// k7sim with quick movements, capturing its side; its device path is its first line.
struct Simulator {
    QProcess process;
    QString device;

    explicit Simulator(const QString& capturePath, const QStringList& more = {}) {
        process.start(program("k7sim"),
                      QStringList{QStringLiteral("--no-control"), QStringLiteral("--dispense-time"),
                                  QStringLiteral("300"), QStringLiteral("--capture-time"),
                                  QStringLiteral("300"), QStringLiteral("--capture"), capturePath} +
                          more);
        process.waitForReadyRead(5000);
        device = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    // Ends as Ctrl-C ends it, which closes its capture.
    bool stop() {
        process.terminate();
        return process.waitForFinished(5000) && process.exitCode() == 0;
    }
    ~Simulator() {
        process.kill();
        process.waitForFinished(5000);
    }
};

}  // namespace

void LineCaptureProcessTest::bothSidesOfAnEnduranceRun() {
    QTemporaryDir folder;
    const QString consoleSide = folder.filePath(QStringLiteral("console.pcapng"));
    const QString dispenserSide = folder.filePath(QStringLiteral("dispenser.pcapng"));
    Simulator simulator(dispenserSide);
    QVERIFY(!simulator.device.isEmpty());

    QProcess run;
    run.start(
        program("k7console"),
        {QStringLiteral("--endurance"), QStringLiteral("1"), QStringLiteral("--port"),
         QStringLiteral("COM1=") + simulator.device, QStringLiteral("--capture"), consoleSide});
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    QVERIFY(simulator.stop());

    const Capture console = readBack(consoleSide);
    const Capture dispenser = readBack(dispenserSide);
    QVERIFY2(console.status == 0 && console.complaints.isEmpty(), qPrintable(console.complaints));
    QVERIFY2(dispenser.status == 0 && dispenser.complaints.isEmpty(),
             qPrintable(dispenser.complaints));

    // The console's side: the port's life, and the run's commands, each a block of its own.
    QCOMPARE(console.comments(),
             QStringList({QStringLiteral("capture started"),
                          QStringLiteral("opened %1 at 9600n81").arg(simulator.device),
                          QStringLiteral("closed"), QStringLiteral("capture stopped")}));
    QCOMPARE(console.count(kOutbound, k7::buildCommandFrame("DC")), 1);
    QCOMPARE(console.count(kOutbound, k7::buildCommandFrame("CP")), 1);
    // The detection and the poll's status requests, each acknowledged and executed.
    const int statusRequests = console.count(kOutbound, k7::buildCommandFrame("AP"));
    QVERIFY2(statusRequests >= 3, qPrintable(QString::number(statusRequests)));
    QVERIFY(console.count(kOutbound, "\x05") >= statusRequests + 2);
    QVERIFY(console.count(kInbound, "\x06") >= 1);
    QVERIFY(console.timesIncrease());

    // The dispenser's side: every byte the console sent came in, in order, and everything the
    // console read had gone out.
    QCOMPARE(dispenser.bytes(kInbound), console.bytes(kOutbound));
    QVERIFY(dispenser.bytes(kOutbound).startsWith(console.bytes(kInbound)));
    QVERIFY(dispenser.timesIncrease());
    QCOMPARE(dispenser.comments().constFirst(), QStringLiteral("capture started"));
    QCOMPARE(dispenser.comments().constLast(), QStringLiteral("capture stopped"));
    // A byte is read after it was sent: the first command on both sides.
    const auto firstOf = [](const Capture& capture, int direction) {
        return *std::find_if(capture.packets.cbegin(), capture.packets.cend(),
                             [direction](const Packet& p) { return p.direction == direction; });
    };
    QVERIFY(firstOf(console, kOutbound).microseconds <= firstOf(dispenser, kInbound).microseconds);
    QVERIFY(firstOf(dispenser, kOutbound).microseconds <= firstOf(console, kInbound).microseconds);
}

void LineCaptureProcessTest::aCaptureCutByAKillStillOpens() {
    QTemporaryDir folder;
    const QString consoleSide = folder.filePath(QStringLiteral("console.pcapng"));
    const QString dispenserSide = folder.filePath(QStringLiteral("dispenser.pcapng"));
    Simulator simulator(dispenserSide);
    QProcess run;
    run.start(
        program("k7console"),
        {QStringLiteral("--endurance"), QStringLiteral("100"), QStringLiteral("--port"),
         QStringLiteral("COM1=") + simulator.device, QStringLiteral("--capture"), consoleSide});
    // In the middle of the run: the second dispense has gone out.
    QTRY_VERIFY_WITH_TIMEOUT(
        readBack(consoleSide).count(kOutbound, k7::buildCommandFrame("DC")) == 2, 30000);
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
    QVERIFY(run.waitForFinished(5000));
    QVERIFY(simulator.stop());

    // Whole blocks up to the kill: tshark reads them all without a word.
    const Capture console = readBack(consoleSide);
    QVERIFY2(console.status == 0 && console.complaints.isEmpty(), qPrintable(console.complaints));
    QVERIFY(console.comments().startsWith(QStringLiteral("capture started")));
    QVERIFY(!console.comments().contains(QStringLiteral("closed")));
    QCOMPARE(console.count(kOutbound, k7::buildCommandFrame("DC")), 2);
    // Everything the console recorded sending reached the dispenser; at most the block the
    // kill came between sending and recording is missing.
    const Capture dispenser = readBack(dispenserSide);
    QVERIFY(dispenser.bytes(kInbound).startsWith(console.bytes(kOutbound)));
    QVERIFY(dispenser.bytes(kInbound).size() - console.bytes(kOutbound).size() <= 6);

    // A kill in the middle of a block's write leaves half a block: tshark prints every packet
    // before it and says the file was cut short.
    QFile file(consoleSide);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() - 5));
    file.close();
    const Capture cut = readBack(consoleSide);
    QCOMPARE(cut.status, 2);
    QVERIFY2(cut.complaints.contains(QStringLiteral("cut short in the middle of a packet")),
             qPrintable(cut.complaints));
    QCOMPARE(cut.packets.size(), console.packets.size() - 1);

    // And the console adds its next session after the last whole block.
    QProcess again;
    again.start(
        program("k7console"),
        {QStringLiteral("--endurance"), QStringLiteral("1"), QStringLiteral("--port"),
         QStringLiteral("COM1=/nonexistent/tty"), QStringLiteral("--capture"), consoleSide});
    QVERIFY(again.waitForFinished(20000));
    QCOMPARE(again.exitCode(), 2);  // no dispenser there
    const Capture resumed = readBack(consoleSide);
    QVERIFY2(resumed.status == 0 && resumed.complaints.isEmpty(), qPrintable(resumed.complaints));
    QCOMPARE(resumed.packets.size(), cut.packets.size() + 2);
    QCOMPARE(resumed.comments().constLast(), QStringLiteral("capture stopped"));
}

// A real run's capture read by tshark with the dissector the build ships: every command decodes
// with its name, the poll is there, each acknowledge comes a plausible time after its frame, and
// the replies a dispenser sent with a wrong block check are flagged.
void LineCaptureProcessTest::aRunDecodedByTheDissector() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("console.pcapng"));
    Simulator simulator(folder.filePath(QStringLiteral("dispenser.pcapng")),
                        {QStringLiteral("--fault"), QStringLiteral("bad-bcc")});
    QVERIFY(!simulator.device.isEmpty());
    QProcess run;
    run.start(program("k7console"),
              {QStringLiteral("--endurance"), QStringLiteral("1"), QStringLiteral("--port"),
               QStringLiteral("COM1=") + simulator.device, QStringLiteral("--capture"), path});
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());

    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-X"),
                  QStringLiteral("lua_script:") + QStringLiteral(K7_DISSECTOR_DIR "/k7.lua"),
                  QStringLiteral("-r"),
                  path,
                  QStringLiteral("-T"),
                  QStringLiteral("fields"),
                  QStringLiteral("-E"),
                  QStringLiteral("separator=|"),
                  QStringLiteral("-e"),
                  QStringLiteral("frame.packet_flags_direction"),
                  QStringLiteral("-e"),
                  QStringLiteral("k7.type"),
                  QStringLiteral("-e"),
                  QStringLiteral("k7.command"),
                  QStringLiteral("-e"),
                  QStringLiteral("k7.bcc_ok"),
                  QStringLiteral("-e"),
                  QStringLiteral("k7.ack_delay"),
                  QStringLiteral("-e"),
                  QStringLiteral("_ws.col.Info")});
    QVERIFY(tshark.waitForFinished(60000));
    const QString out = QString::fromUtf8(tshark.readAllStandardOutput());
    QVERIFY2(tshark.exitCode() == 0, tshark.readAllStandardError().constData());
    int dispenses = 0;
    int captures = 0;
    int polls = 0;
    int badReplies = 0;
    int acknowledges = 0;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('|'));
        QVERIFY2(f.size() == 6, qPrintable(line));
        const bool outbound = (f[0].toInt(nullptr, 16) & 3) == 2;
        if (f[1].contains(QLatin1String("command"))) {
            QVERIFY2(outbound, qPrintable(line));
            QVERIFY2(f[3].split(QLatin1Char(',')).contains(QStringLiteral("1")), qPrintable(line));
            dispenses += f[2].split(QLatin1Char(',')).count(QStringLiteral("DC"));
            captures += f[2].split(QLatin1Char(',')).count(QStringLiteral("CP"));
            polls += f[2].split(QLatin1Char(',')).count(QStringLiteral("AP"));
            QVERIFY2(f[5].contains(QLatin1String("(")), qPrintable(line));  // "DC (Dispense) →"
        }
        if (f[1].contains(QLatin1String("reply"))) {
            QVERIFY2(!outbound, qPrintable(line));
            badReplies += f[3].split(QLatin1Char(',')).contains(QStringLiteral("0")) ? 1 : 0;
        }
        if (f[1].contains(QLatin1String("ack")) && !f[4].isEmpty()) {
            ++acknowledges;
            const double delay = f[4].split(QLatin1Char(',')).constFirst().toDouble();
            QVERIFY2(delay >= 0.0 && delay < 0.5, qPrintable(line));
        }
    }
    QCOMPARE(dispenses, 1);
    QCOMPARE(captures, 1);
    QVERIFY2(polls >= 3, qPrintable(out));
    QVERIFY2(acknowledges >= polls, qPrintable(out));
    QVERIFY2(badReplies >= 3, qPrintable(out));
    QVERIFY(simulator.stop());
}

QTEST_GUILESS_MAIN(LineCaptureProcessTest)
#include "tst_line_capture_process.moc"
