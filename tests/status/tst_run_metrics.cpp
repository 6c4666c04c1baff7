#include "platform/whole_file.h"
#include "status/cycle_records.h"
#include "status/run_metrics.h"
#include "support/doubles/virtual_clock.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace k7;
using namespace std::chrono_literals;

namespace {

// One sample line of the text format, its label values unescaped.
struct Sample {
    QString name;
    QMap<QString, QString> labels;
    double value = 0.0;
};

QList<Sample> parseSamples(const QByteArray& text) {
    QList<Sample> samples;
    static const QRegularExpression line(
        QString::fromLatin1("^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\\{(.*)\\})? (\\S+)$"));
    static const QRegularExpression label(
        QString::fromLatin1("([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\",?"));
    for (const QString& row : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(row);
        if (row.startsWith(QLatin1Char('#')) || !match.hasMatch()) {
            continue;
        }
        Sample sample{match.captured(1), {}, match.captured(3).toDouble()};
        for (auto it = label.globalMatch(match.captured(2)); it.hasNext();) {
            const QRegularExpressionMatch pair = it.next();
            QString value;
            const QString escaped = pair.captured(2);
            for (qsizetype i = 0; i < escaped.size(); ++i) {
                if (escaped[i] == QLatin1Char('\\') && i + 1 < escaped.size()) {
                    ++i;
                    value += escaped[i] == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : escaped[i];
                } else {
                    value += escaped[i];
                }
            }
            sample.labels.insert(pair.captured(1), value);
        }
        samples.append(sample);
    }
    return samples;
}

// The value of the one sample of that name whose labels include the given ones; NaN when
// there is none or more than one.
double valueOf(const QList<Sample>& samples, const QString& name,
               const QMap<QString, QString>& labels = {}) {
    double found = qQNaN();
    int matches = 0;
    for (const Sample& sample : samples) {
        bool matching = sample.name == name;
        for (auto it = labels.begin(); matching && it != labels.end(); ++it) {
            matching = sample.labels.value(it.key()) == it.value();
        }
        if (matching) {
            found = sample.value;
            ++matches;
        }
    }
    return matches == 1 ? found : qQNaN();
}

// An endurance run on virtual time fed to the metrics as the records close. Each cycle:
//   ok   dispense 1.5 s, then (capture mode) 0.5 s at the door and capture 1.2 s
//   slow the same with a 12 s capture
//   jam  the dispense fails after 4 s
struct MetricsBench {
    VirtualClock clock;
    CycleRecords records{clock};
    std::unique_ptr<RunMetrics> metrics;

    explicit MetricsBench(const RunDescription& description)
        : metrics(std::make_unique<RunMetrics>(description)) {
        QObject::connect(&records, &CycleRecords::recordAdded,
                         [this] { metrics->add(records.at(records.size() - 1)); });
    }

    void run(const QString& mode, const QString& cycles) {
        records.testStarting();
        for (const QString& cycle : cycles.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            clock.advance(200ms);
            records.accepted(CardOperation::Dispense, QStringLiteral("DC"), true);
            const bool jam = cycle == QLatin1String("jam");
            clock.advance(jam ? 4s : 1500ms);
            records.noteReply(jam ? QStringLiteral("1300") : QStringLiteral("0001"));
            records.closed(CardOperation::Dispense, !jam);
            if (jam || mode == QLatin1String("out")) {
                continue;
            }
            clock.advance(500ms);
            records.accepted(CardOperation::Capture, QStringLiteral("CP"), true);
            clock.advance(cycle == QLatin1String("slow") ? 12s : 1200ms);
            records.noteReply(QStringLiteral("0000"));
            records.closed(CardOperation::Capture, true);
        }
    }
};

RunDescription describe(const QString& mode, const QString& device) {
    return RunDescription{
        QStringLiteral("COM1"), device, mode, 35, 1, QDateTime(QDate(2026, 1, 15), QTime(10, 0))};
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray httpGet(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) {
        response += socket.readAll();
    }
    response += socket.readAll();
    const qsizetype body = response.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : response.mid(body + 4);
}

}  // namespace

class RunMetricsTest : public QObject {
    Q_OBJECT
private slots:
    void acceptedByPromtool_data();
    void acceptedByPromtool();
    void publishedByTheTextfileCollector();
    void cleanup();

private:
    std::unique_ptr<QProcess> exporter_;
};

void RunMetricsTest::acceptedByPromtool_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("cycles");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("dispenses");
    QTest::addColumn<int>("dispenseErrors");
    QTest::addColumn<int>("captures");
    QTest::addColumn<int>("cyclesWithin4s");
    QTest::addColumn<double>("cycleSeconds");
    QTest::addColumn<QString>("failure");

    QTest::newRow("starting, nothing yet") << "capture"
                                           << "/dev/ttyUSB0"
                                           << ""
                                           << "starting" << 0 << 0 << 0 << 0 << 0.0 << "";
    QTest::newRow("capture mode, a slow cycle and a jam")
        << "capture"
        << "/dev/ttyUSB0"
        << "ok slow ok jam"
        << "failed" << 4 << 1 << 3 << 2 << 3.2 + 14.0 + 3.2
        << "the dispense (DC) of cycle 4 failed with status 1300";
    QTest::newRow("out mode") << "out"
                              << "simulator"
                              << "ok ok ok"
                              << "passed" << 3 << 0 << 0 << 3 << 4.5 << "";
    QTest::newRow("a device name the labels must escape")
        << "capture"
        << "/dev/serial/by-id/usb-\"K7\"\\port\nB"
        << "ok"
        << "running" << 1 << 0 << 1 << 1 << 3.2 << "";
    QTest::newRow("waiting for the device to come back")
        << "out"
        << "/dev/ttyUSB0"
        << "ok"
        << "reconnecting" << 1 << 0 << 0 << 1 << 1.5 << "";
    QTest::newRow("a failure reason the label must escape")
        << "capture"
        << "/dev/ttyUSB0"
        << "ok"
        << "failed" << 1 << 0 << 1 << 1 << 3.2
        << "cannot write \"C:\\runs\\run.csv\":\nno space left on device";
}

void RunMetricsTest::acceptedByPromtool() {
    QFETCH(QString, mode);
    QFETCH(QString, device);
    QFETCH(QString, cycles);
    QFETCH(QString, state);
    QFETCH(int, dispenses);
    QFETCH(int, dispenseErrors);
    QFETCH(int, captures);
    QFETCH(int, cyclesWithin4s);
    QFETCH(double, cycleSeconds);
    QFETCH(QString, failure);

    MetricsBench bench(describe(mode, device));
    bench.run(mode, cycles);
    const int done = dispenses - dispenseErrors;
    bench.metrics->setCyclesDone(done);
    bench.metrics->setState(state);
    // A run that has only just begun knows none of these yet.
    const bool begun = state != QLatin1String("starting");
    const double writtenAt = 1768467600.25;
    if (begun) {
        bench.metrics->setStallTimeout(90);
        bench.metrics->setReconnects(2, 12.5);
        bench.metrics->setUpdated(writtenAt);
    }
    bench.metrics->setFailure(failure);
    const QByteArray text = bench.metrics->text();

    QProcess promtool;
    promtool.start(QStringLiteral("promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY2(promtool.waitForStarted(), "promtool (Debian package prometheus) is not installed");
    promtool.write(text);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(30000));
    const QByteArray complaints =
        promtool.readAllStandardOutput() + promtool.readAllStandardError();
    QVERIFY2(promtool.exitCode() == 0 && complaints.trimmed().isEmpty(),
             qPrintable(complaints + "\n" + text));

    const QList<Sample> samples = parseSamples(text);
    for (const Sample& sample : samples) {
        QVERIFY(sample.name.startsWith(QLatin1String("k7_endurance_")));
        QCOMPARE(sample.labels.value(QStringLiteral("port")), "COM1");
        QCOMPARE(sample.labels.value(QStringLiteral("device")), device);
        QCOMPARE(sample.labels.value(QStringLiteral("mode")), mode);
    }
    const auto operation = [](const char* name) {
        return QMap<QString, QString>{{QStringLiteral("operation"), QLatin1String(name)}};
    };
    QCOMPARE(valueOf(samples, "k7_endurance_cycles_total"), done);
    QCOMPARE(valueOf(samples, "k7_endurance_quantity"), 35.0);
    QCOMPARE(valueOf(samples, "k7_endurance_operations_total", operation("dispense")), dispenses);
    QCOMPARE(valueOf(samples, "k7_endurance_operations_total", operation("capture")), captures);
    QCOMPARE(valueOf(samples, "k7_endurance_errors_total", operation("dispense")), dispenseErrors);
    QCOMPARE(valueOf(samples, "k7_endurance_errors_total", operation("capture")), 0.0);

    const QString bucket = QStringLiteral("k7_endurance_cycle_duration_seconds_bucket");
    QCOMPARE(valueOf(samples, bucket, {{QStringLiteral("le"), QStringLiteral("4")}}),
             cyclesWithin4s);
    QCOMPARE(valueOf(samples, bucket, {{QStringLiteral("le"), QStringLiteral("+Inf")}}), done);
    QCOMPARE(valueOf(samples, "k7_endurance_cycle_duration_seconds_count"), done);
    QCOMPARE(qRound(valueOf(samples, "k7_endurance_cycle_duration_seconds_sum") * 1000),
             qRound(cycleSeconds * 1000));

    int statesSet = 0;
    for (const Sample& sample : samples) {
        if (sample.name == QLatin1String("k7_endurance_state") && sample.value == 1.0) {
            ++statesSet;
            QCOMPARE(sample.labels.value(QStringLiteral("state")), state);
        }
    }
    QCOMPARE(statesSet, 1);

    QCOMPARE(valueOf(samples, "k7_endurance_stall_timeout_seconds"), begun ? 90.0 : qQNaN());
    QCOMPARE(valueOf(samples, "k7_endurance_updated_timestamp_seconds"),
             begun ? writtenAt : qQNaN());
    QCOMPARE(valueOf(samples, "k7_endurance_reconnects_total"), begun ? 2.0 : 0.0);
    QCOMPARE(valueOf(samples, "k7_endurance_device_absent_seconds_total"), begun ? 12.5 : 0.0);
    const double failureInfo = valueOf(samples, "k7_endurance_failure_info");
    if (failure.isEmpty()) {
        QVERIFY(qIsNaN(failureInfo));
    } else {
        QCOMPARE(failureInfo, 1.0);
        QCOMPARE(
            valueOf(samples, "k7_endurance_failure_info", {{QStringLiteral("reason"), failure}}),
            1.0);
    }

    const double lastRecord = valueOf(samples, "k7_endurance_last_record_timestamp_seconds");
    if (bench.records.size() == 0) {
        QVERIFY(qIsNaN(lastRecord));
    } else {
        const CycleRecord& latest = bench.records.at(bench.records.size() - 1);
        QCOMPARE(qRound64(lastRecord * 1000),
                 latest.startedAt.toMSecsSinceEpoch() + latest.duration.count() / 1000);
    }
}

void RunMetricsTest::publishedByTheTextfileCollector() {
    const QString device = QStringLiteral("/dev/serial/by-id/usb-\"K7\"");
    MetricsBench bench(describe(QStringLiteral("capture"), device));
    bench.run(QStringLiteral("capture"), QStringLiteral("ok ok jam"));
    bench.metrics->setCyclesDone(2);
    bench.metrics->setState(QStringLiteral("failed"));
    bench.metrics->setStallTimeout(60);
    bench.metrics->setReconnects(3, 42.5);
    const QString reason = QStringLiteral("cannot write \"/x/run.csv\": no space left on device");
    bench.metrics->setFailure(reason);
    const double writtenAt = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1e3;
    bench.metrics->setUpdated(writtenAt);
    QTemporaryDir folder;
    QVERIFY(
        !writeWholeFile(folder.filePath(QStringLiteral("k7_endurance.prom")), bench.metrics->text())
             .has_value());

    const quint16 port = freePort();
    exporter_ = std::make_unique<QProcess>();
    exporter_->setProcessChannelMode(QProcess::MergedChannels);
    exporter_->start(
        QStringLiteral("prometheus-node-exporter"),
        {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port),
         QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
         QStringLiteral("--collector.textfile.directory=") + folder.path()});
    QVERIFY2(exporter_->waitForStarted(), "prometheus-node-exporter is not installed");
    // Until it listens a connection is refused at once; what it logs is the moment to try again.
    const QDeadlineTimer deadline(20s);
    bool listening = false;
    while (!listening && !deadline.hasExpired() && exporter_->state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        listening = probe.waitForConnected(1000);
        if (!listening) {
            exporter_->waitForReadyRead(100);
        }
    }
    QVERIFY2(listening, exporter_->readAll().constData());

    const QList<Sample> samples = parseSamples(httpGet(port, "/metrics"));
    const QMap<QString, QString> run = {{QStringLiteral("port"), QStringLiteral("COM1")},
                                        {QStringLiteral("device"), device},
                                        {QStringLiteral("mode"), QStringLiteral("capture")}};
    QCOMPARE(valueOf(samples, "node_textfile_scrape_error"), 0.0);
    QCOMPARE(valueOf(samples, "k7_endurance_cycles_total", run), 2.0);
    QMap<QString, QString> dispense = run;
    dispense.insert(QStringLiteral("operation"), QStringLiteral("dispense"));
    QCOMPARE(valueOf(samples, "k7_endurance_operations_total", dispense), 3.0);
    QCOMPARE(valueOf(samples, "k7_endurance_errors_total", dispense), 1.0);
    QMap<QString, QString> failed = run;
    failed.insert(QStringLiteral("state"), QStringLiteral("failed"));
    QCOMPARE(valueOf(samples, "k7_endurance_state", failed), 1.0);
    QCOMPARE(valueOf(samples, "k7_endurance_cycle_duration_seconds_count", run), 2.0);
    QCOMPARE(valueOf(samples, "k7_endurance_stall_timeout_seconds", run), 60.0);
    QCOMPARE(valueOf(samples, "k7_endurance_reconnects_total", run), 3.0);
    QCOMPARE(valueOf(samples, "k7_endurance_device_absent_seconds_total", run), 42.5);
    QMap<QString, QString> failure = run;
    failure.insert(QStringLiteral("reason"), reason);
    QCOMPARE(valueOf(samples, "k7_endurance_failure_info", failure), 1.0);
    // The exporter prints it in exponent notation, to the millisecond written.
    QCOMPARE(qRound64(valueOf(samples, "k7_endurance_updated_timestamp_seconds", run) * 1000),
             qRound64(writtenAt * 1000));
}

void RunMetricsTest::cleanup() {
    if (exporter_ && exporter_->state() != QProcess::NotRunning) {
        exporter_->kill();
        exporter_->waitForFinished();
    }
    exporter_.reset();
}

QTEST_GUILESS_MAIN(RunMetricsTest)
#include "tst_run_metrics.moc"
