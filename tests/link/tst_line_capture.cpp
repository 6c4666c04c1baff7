#include "link/capturing_serial_port.h"
#include "link/frame.h"
#include "link/line_capture.h"
#include "link/qt_serial_port.h"
#include "support/doubles/scripted_port.h"
#include "support/doubles/virtual_clock.h"
#include "support/pseudo_terminal.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/resource.h>
#include <csignal>

using namespace k7;
using namespace std::chrono_literals;
using k7::testing::PseudoTerminal;
using k7::testing::ScriptedPort;

namespace {

// 2026-01-01 00:00:00 UTC, then a quarter of a millisecond more at each look.
constexpr qint64 kFirstMicroseconds = 1767225600000000;

LineCapture::WallClock fixedClock() {
    auto next = std::make_shared<qint64>(kFirstMicroseconds);
    return [next] {
        const qint64 now = *next;
        *next += 250;
        return now;
    };
}

QString deviceOf(int number) {
    return QStringLiteral("/dev/ttyUSB%1").arg(number - 1);
}

// What a tool prints on standard output; its complaints fail the test.
QString run(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForStarted()) {
        qWarning("%s (Debian package tshark) is not installed", qPrintable(program));
        return {};
    }
    tool.waitForFinished(60000);
    const QString complaints =
        QString::fromLocal8Bit(tool.readAllStandardError())
            .remove(QRegularExpression(QStringLiteral("Running as user \"root\"[^\n]*\n?")));
    if (tool.exitCode() != 0 || !complaints.trimmed().isEmpty()) {
        qWarning("%s: exit %d: %s", qPrintable(program), tool.exitCode(), qPrintable(complaints));
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// One line per packet as tshark decodes it: time, length, direction, comment, interface.
QStringList packets(const QString& path) {
    const QString text = run(QStringLiteral("tshark"),
                             {QStringLiteral("-r"), path,
                              QStringLiteral("-T"), QStringLiteral("fields"),
                              QStringLiteral("-E"), QStringLiteral("separator=|"),
                              QStringLiteral("-e"), QStringLiteral("frame.time_epoch"),
                              QStringLiteral("-e"), QStringLiteral("frame.len"),
                              QStringLiteral("-e"), QStringLiteral("frame.packet_flags_direction"),
                              QStringLiteral("-e"), QStringLiteral("frame.comment"),
                              QStringLiteral("-e"), QStringLiteral("frame.interface_name"),
                              QStringLiteral("-e"), QStringLiteral("frame.interface_description"),
                              QStringLiteral("-e"), QStringLiteral("data.data")});
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class LineCaptureTest : public QObject {
    Q_OBJECT
private slots:
    void everyCallOfThePortReadsBackInTshark();
    void aCaptureIsAppendedNeverCut_data();
    void aCaptureIsAppendedNeverCut();
    void aFileThatStopsTakingBlocksEndsTheCaptureOnce();
    void aDeviceUnpluggedUnderARealPortIsRecorded();

private:
    QTemporaryDir folder_;
};

void LineCaptureTest::everyCallOfThePortReadsBackInTshark() {
    VirtualClock clock;
    ScriptedPort line(clock, false);
    CapturingSerialPort port(line, QStringLiteral("k7console 0.1"), deviceOf, fixedClock());
    const QString path = folder_.filePath(QStringLiteral("exchange.pcapng"));
    QCOMPARE(port.startCapture(path), std::nullopt);
    QVERIFY(port.isCapturing());

    port.open();
    const QByteArray status = buildCommandFrame("AP");
    port.write(status);
    line.inputAfter(0us, "\x06");
    QCOMPARE(port.readAll(), QByteArray("\x06"));
    QCOMPARE(port.readAll(), QByteArray());  // nothing came: no packet
    port.write("\x05");
    const QByteArray reply = QByteArray("\x02SF0000\x03") + '\x13';
    line.inputAfter(0us, reply.left(3));
    QCOMPARE(port.readAll(), reply.left(3));
    line.inputAfter(0us, reply.mid(3));
    QCOMPARE(port.readAll(), reply.mid(3));
    port.setSettings(QStringLiteral("19200n81"));
    line.failOn(ScriptedPort::Operation::Write, PortFailure::DeviceLost);
    QVERIFY_THROWS_EXCEPTION(PortError, port.write("\x05"));
    port.close();
    port.close();                                 // a closed port closes nothing
    port.setSettings(QStringLiteral("9600n81"));  // on a closed port: no event
    port.stopCapture();
    QVERIFY(!port.isCapturing());

    const QString where = QStringLiteral("COM1|/dev/ttyUSB0 9600n81|");
    const QStringList expected = {
        "1767225600.000000000|0||capture started|" + where,
        "1767225600.000250000|0||opened /dev/ttyUSB0 at 9600n81|" + where,
        "1767225600.000500000|" + QString::number(status.size()) + "|0x00000002||" + where +
            status.toHex(),
        "1767225600.000750000|1|0x00000001||" + where + "06",
        "1767225600.001000000|1|0x00000002||" + where + "05",
        "1767225600.001250000|3|0x00000001||" + where + reply.left(3).toHex(),
        "1767225600.001500000|6|0x00000001||" + where + reply.mid(3).toHex(),
        "1767225600.001750000|0||settings 19200n81|" + where,
        // The write that found the device gone was timed before it went to the port.
        "1767225600.002250000|0||device lost: scripted failure|" + where,
        "1767225600.002500000|0||closed|" + where,
        "1767225600.002750000|0||capture stopped|" + where,
    };
    const QStringList read = packets(path);
    QCOMPARE(read.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(read[i], expected[i]);
    }

    const QString info =
        run(QStringLiteral("capinfos"), {QStringLiteral("-T"), QStringLiteral("-r"), path});
    QVERIFY2(info.contains(QStringLiteral("\tpcapng\tuser0\tmicroseconds\t")), qPrintable(info));
}

void LineCaptureTest::aCaptureIsAppendedNeverCut_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("packetsKept");  // -1: the file is refused and left as it was
    QTest::addColumn<QByteArray>("kept");  // what the file still starts with

    QTemporaryDir scratch;
    const QString earlier = scratch.filePath(QStringLiteral("earlier.pcapng"));
    {
        LineCapture capture(fixedClock());
        capture.start(earlier, {QStringLiteral("k7sim 0.1"), QStringLiteral("k7sim"), {}});
        capture.recordBytes(LineDirection::Inbound, buildCommandFrame("RF"));
    }
    const QByteArray whole = fileBytes(earlier);
    const qsizetype lastBlock = qFromLittleEndian<quint32>(whole.constData() + whole.size() - 4);
    const QByteArray bigEndian = QByteArray::fromHex("0a0d0d0a0000001c1a2b3c4d");
    QTest::newRow("nothing") << QByteArray() << 0 << QByteArray();
    QTest::newRow("an earlier capture") << whole << 3 << whole;
    // A kill in the middle of the last block: the blocks before it stay.
    QTest::newRow("a capture cut short")
        << whole.left(whole.size() - 9) << 2 << whole.left(whole.size() - lastBlock);
    QTest::newRow("a text file") << QByteArray("Record Data\r\n") << -1 << QByteArray();
    QTest::newRow("a big-endian capture") << bigEndian << -1 << bigEndian;
}

void LineCaptureTest::aCaptureIsAppendedNeverCut() {
    QFETCH(QByteArray, before);
    QFETCH(int, packetsKept);
    QFETCH(QByteArray, kept);
    const QString path = folder_.filePath(QString::fromLatin1(QTest::currentDataTag()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    LineCapture capture(fixedClock());
    const std::optional<QString> refused =
        capture.start(path, {QStringLiteral("k7console 0.1"), QStringLiteral("COM2"), {}});
    if (packetsKept < 0) {
        QVERIFY(refused.has_value());
        QVERIFY2(refused->contains(QStringLiteral("something other than")), qPrintable(*refused));
        QVERIFY(!capture.isOn());
        QCOMPARE(fileBytes(path), before);
        return;
    }
    QCOMPARE(refused, std::nullopt);
    capture.recordBytes(LineDirection::Outbound, "\x05");
    capture.stop();
    const QStringList read = packets(path);
    QCOMPARE(read.size(), packetsKept + 3);
    // The new section follows the old one. (tshark 4.0 names the first section's interface
    // for every section's packets, so the section's number tells them apart.)
    const QStringList sections =
        run(QStringLiteral("tshark"),
            {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"),
             QStringLiteral("-e"), QStringLiteral("frame.section_number"), QStringLiteral("-e"),
             QStringLiteral("frame.comment")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(sections.size(), read.size());
    QCOMPARE(sections.last(), QStringLiteral("%1\tcapture stopped").arg(packetsKept == 0 ? 1 : 2));
    QVERIFY(fileBytes(path).startsWith(kept));
}

void LineCaptureTest::aFileThatStopsTakingBlocksEndsTheCaptureOnce() {
    VirtualClock clock;
    ScriptedPort line(clock, true);
    CapturingSerialPort port(line, QStringLiteral("k7console 0.1"), deviceOf, fixedClock());
    QStringList told;
    port.setCaptureFailureListener([&told](const QString& reason) { told.append(reason); });

    QCOMPARE(port.startCapture(QStringLiteral("/dev/full")),
             QStringLiteral("/dev/full is not a regular file"));
    QVERIFY(!port.isCapturing());
    QVERIFY(told.isEmpty());  // a capture that never started is the caller's answer

    // A disk that fills up: the file may grow no further than a few blocks.
    const QString path = folder_.filePath(QStringLiteral("full.pcapng"));
    QCOMPARE(port.startCapture(path), std::nullopt);
    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size() + 200);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QByteArray frame = buildCommandFrame("DC");
    for (int i = 0; i < 20; ++i) {
        port.write(frame);
    }
    ::setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(line.written().size(), 20);  // the line went on
    QVERIFY(!port.isCapturing());
    QCOMPARE(told.size(), 1);
    QVERIFY2(!told.first().isEmpty(), "the reason is told");
    // The blocks that went in read back whole.
    const QStringList read = packets(path);
    QVERIFY(read.size() >= 2);
    QVERIFY(read.last().endsWith(frame.toHex()));
}

void LineCaptureTest::aDeviceUnpluggedUnderARealPortIsRecorded() {
    PseudoTerminal pty;
    PortMap map;
    map.set(1, {pty.slavePath(), QString()});
    QtSerialPort device(map);
    CapturingSerialPort port(device, QStringLiteral("k7console 0.1"),
                             [&](int) { return pty.slavePath(); });
    int toldLost = 0;
    port.setDeviceLostListener([&toldLost](const PortError&) { ++toldLost; });
    const QString path = folder_.filePath(QStringLiteral("unplugged.pcapng"));
    QCOMPARE(port.startCapture(path), std::nullopt);
    port.open();
    port.write(buildCommandFrame("RF"));
    QCOMPARE(pty.read(6, 2s), buildCommandFrame("RF"));
    pty.write("\x06");
    QVERIFY(port.waitForInput(2s));
    QCOMPARE(port.readAll(), QByteArray("\x06"));
    pty.unplug();
    QTest::qWait(300);  // the device goes while nobody uses the port
    QCOMPARE(toldLost, 1);
    port.stopCapture();

    const QStringList read = packets(path);
    QCOMPARE(read.size(), 6);
    QVERIFY2(read[1].contains("|opened " + pty.slavePath() + " at 9600n81|"), qPrintable(read[1]));
    QVERIFY(read[2].endsWith(buildCommandFrame("RF").toHex()));
    QVERIFY(read[3].contains(QStringLiteral("|0x00000001|")));
    QVERIFY2(read[4].contains("|device lost: " + pty.slavePath() + " went away: "),
             qPrintable(read[4]));
}

QTEST_GUILESS_MAIN(LineCaptureTest)
#include "tst_line_capture.moc"
