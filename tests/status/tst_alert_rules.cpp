// The alerting rules shipped for the endurance run's metrics, as Prometheus runs them: promtool
// checks the file and evaluates it on metrics files that RunMetrics writes, one per minute of a
// run's life, and on the file of a real run of the program.

#include "status/run_metrics.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace k7;

namespace {

const QString kRules = QStringLiteral(K7_ALERT_RULES);

// What Prometheus adds to every series it scrapes from a bench PC's node_exporter.
const QString kTargetLabels = QStringLiteral("instance=\"bench-3:9100\",job=\"node\",");

const QString kPort = QStringLiteral("COM2");
const QString kDevice = QStringLiteral("/dev/serial/by-id/usb-K7_\"bench 2\"");
const QString kMode = QStringLiteral("out");

// An alert that should be firing, with the labels it adds to the run's own.
struct Alert {
    QString name;
    QString severity;
    QMap<QString, QString> labels;
    QString summary;
    QString description;
};

// "The endurance run on COM2 (/dev/…, out mode)", as the descriptions name the run.
QString theRun() {
    return QStringLiteral("The endurance run on %1 (%2, %3 mode)").arg(kPort, kDevice, kMode);
}

// The metrics file of one run as the program rewrites it, one version a minute from time 0 of
// promtool's clock.
class RunFile {
public:
    explicit RunFile(int stallTimeoutSeconds = 60)
        : metrics_(RunDescription{kPort, kDevice, kMode, 500, 1,
                                  QDateTime(QDate(2026, 1, 15), QTime(10, 0))}) {
        metrics_.setStallTimeout(stallTimeoutSeconds);
    }

    // Dispenses, the last `failing` of them ending in an error.
    RunFile& dispenses(int count, int failing = 0) {
        for (int i = 0; i < count; ++i) {
            ++cycle_;
            CycleRecord record;
            record.number = cycle_;
            record.test = 1;
            record.cycle = cycle_;
            record.command = QStringLiteral("DC");
            record.success = i < count - failing;
            record.acceptedAt = Clock::Micros(cycle_ * 2'000'000LL);
            record.startedAt = QDateTime(QDate(2026, 1, 15), QTime(10, 0)).addSecs(cycle_ * 2);
            record.duration = Clock::Micros(1'500'000);
            record.status = record.success ? QStringLiteral("0001") : QStringLiteral("1300");
            metrics_.add(record);
            done_ += record.success ? 1 : 0;
        }
        metrics_.setCyclesDone(done_);
        return *this;
    }
    RunFile& failure(const QString& reason) {
        metrics_.setFailure(reason);
        return *this;
    }
    // The file rewritten in this state, this minute.
    RunFile& written(const QString& state) {
        metrics_.setState(state);
        metrics_.setUpdated(60.0 * static_cast<double>(versions_.size()));
        versions_.append(metrics_.text());
        return *this;
    }
    // The file left as it is for so many minutes: the collector goes on publishing it.
    RunFile& untouchedFor(int minutes) {
        for (int i = 0; i < minutes; ++i) {
            versions_.append(versions_.last());
        }
        return *this;
    }
    QByteArrayList versions() const { return versions_; }

private:
    RunMetrics metrics_;
    QByteArrayList versions_;
    int cycle_ = 0;
    int done_ = 0;
};

// promtool's input series for a file published through one scrape a minute: each sample line
// `name{labels} value` becomes a series (its label escapes are PromQL's as well) whose values
// follow the versions, "_" where a version lacks it.
QJsonArray inputSeries(const QByteArrayList& versions) {
    QStringList order;
    QHash<QString, QStringList> values;
    for (qsizetype minute = 0; minute < versions.size(); ++minute) {
        for (const QByteArray& line : versions[minute].split('\n')) {
            // No sample of ours has a timestamp: the value follows the last space.
            const qsizetype space = line.lastIndexOf(' ');
            if (line.isEmpty() || line.startsWith('#') || space < 0) {
                continue;
            }
            QString series = QString::fromUtf8(line.left(space));
            series.insert(series.indexOf(QLatin1Char('{')) + 1, kTargetLabels);
            if (!values.contains(series)) {
                order.append(series);
                values.insert(series, QStringList(minute, QStringLiteral("_")));
            }
            QStringList& row = values[series];
            row.resize(minute, QStringLiteral("_"));
            row.append(QString::fromUtf8(line.mid(space + 1)));
        }
    }
    QJsonArray series;
    for (const QString& name : order) {
        QStringList row = values.value(name);
        row.resize(versions.size(), QStringLiteral("_"));
        series.append(QJsonObject{{QStringLiteral("series"), name},
                                  {QStringLiteral("values"), row.join(QLatin1Char(' '))}});
    }
    return series;
}

QStringList alertNames() {
    QFile file(kRules);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    static const QRegularExpression alert(QStringLiteral("^\\s*- alert: (\\w+)\\s*$"),
                                          QRegularExpression::MultilineOption);
    QStringList names;
    for (auto it = alert.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();) {
        names.append(it.next().captured(1));
    }
    return names;
}

struct Outcome {
    bool passed = false;
    QString report;
    QByteArray unitTest;  // what promtool was given to evaluate, if anything
};

Outcome runPromtool(const QStringList& arguments) {
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), arguments);
    if (!promtool.waitForFinished(60000) || promtool.exitStatus() != QProcess::NormalExit) {
        return {false, QStringLiteral("promtool did not finish: ") + promtool.errorString(), {}};
    }
    return {promtool.exitCode() == 0, QString::fromUtf8(promtool.readAll()), {}};
}

// Evaluates the rules every 15 seconds on the run's versions, each scraped once at its minute
// (a slow scrape, which shows how late Prometheus may learn of a new version): the expected
// alerts fire at the last minute, with these labels and annotations, and no other alert of the
// file fires at any time. A promtool unit-test file is YAML, of which JSON is a part: it needs
// no quoting of its own.
Outcome evaluate(const QByteArrayList& versions, const QList<Alert>& expected,
                 const QString& folder) {
    const qsizetype lastMinute = versions.size() - 1;
    QJsonArray checks;
    for (const QString& name : alertNames()) {
        const bool expectedAtTheEnd = std::any_of(expected.begin(), expected.end(),
                                                  [&](const Alert& a) { return a.name == name; });
        if (!expectedAtTheEnd) {
            for (qsizetype seconds = 0; seconds <= lastMinute * 60; seconds += 15) {
                checks.append(
                    QJsonObject{{QStringLiteral("eval_time"), QStringLiteral("%1s").arg(seconds)},
                                {QStringLiteral("alertname"), name},
                                {QStringLiteral("exp_alerts"), QJsonArray()}});
            }
            continue;
        }
        QJsonArray firing;
        for (const Alert& alert : expected) {
            if (alert.name != name) {
                continue;
            }
            QJsonObject labels{{QStringLiteral("instance"), QStringLiteral("bench-3:9100")},
                               {QStringLiteral("job"), QStringLiteral("node")},
                               {QStringLiteral("port"), kPort},
                               {QStringLiteral("device"), kDevice},
                               {QStringLiteral("mode"), kMode},
                               {QStringLiteral("severity"), alert.severity}};
            for (auto it = alert.labels.begin(); it != alert.labels.end(); ++it) {
                labels.insert(it.key(), it.value());
            }
            firing.append(
                QJsonObject{{QStringLiteral("exp_labels"), labels},
                            {QStringLiteral("exp_annotations"),
                             QJsonObject{{QStringLiteral("summary"), alert.summary},
                                         {QStringLiteral("description"), alert.description}}}});
        }
        checks.append(
            QJsonObject{{QStringLiteral("eval_time"), QStringLiteral("%1m").arg(lastMinute)},
                        {QStringLiteral("alertname"), name},
                        {QStringLiteral("exp_alerts"), firing}});
    }
    const QJsonObject unitTest{
        {QStringLiteral("rule_files"), QJsonArray{kRules}},
        {QStringLiteral("evaluation_interval"), QStringLiteral("15s")},
        {QStringLiteral("tests"),
         QJsonArray{QJsonObject{{QStringLiteral("interval"), QStringLiteral("1m")},
                                {QStringLiteral("input_series"), inputSeries(versions)},
                                {QStringLiteral("alert_rule_test"), checks}}}}};
    const QByteArray yaml = QJsonDocument(unitTest).toJson();
    const QString path = folder + QStringLiteral("/alerts-test.yml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml) != yaml.size() || !file.flush()) {
        return {false, QStringLiteral("cannot write ") + path, {}};
    }
    file.close();
    Outcome outcome = runPromtool({QStringLiteral("test"), QStringLiteral("rules"), path});
    outcome.unitTest = yaml;
    return outcome;
}

QString program(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/") +
           QLatin1String(name);
}

}  // namespace

Q_DECLARE_METATYPE(Alert)

class AlertRulesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void acceptedByTheChecker();
    void firingForTheRunsFile_data();
    void firingForTheRunsFile();
    void aRealRunThatPassedRaisesNothing();

private:
    QTemporaryDir folder_;
};

void AlertRulesTest::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty()) {
        QSKIP("promtool is not installed (Debian package prometheus)");
    }
    QVERIFY(folder_.isValid());
}

void AlertRulesTest::acceptedByTheChecker() {
    const Outcome check = runPromtool({QStringLiteral("check"), QStringLiteral("rules"), kRules});
    QVERIFY2(check.passed, qPrintable(check.report));
    // The alerts the evaluations below hold silent are read from the file: all of them.
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("SUCCESS: (\\d+) rules found")).match(check.report);
    QVERIFY2(found.hasMatch(), qPrintable(check.report));
    QCOMPARE(alertNames().size(), found.captured(1).toInt());
}

void AlertRulesTest::firingForTheRunsFile_data() {
    QTest::addColumn<QByteArrayList>("versions");
    QTest::addColumn<QList<Alert>>("firing");

    const auto state = [](const char* name) {
        return QMap<QString, QString>{{QStringLiteral("state"), QLatin1String(name)}};
    };

    QTest::newRow("running") << RunFile()
                                    .written("starting")
                                    .dispenses(20)
                                    .written("running")
                                    .dispenses(20)
                                    .written("running")
                                    .dispenses(20, 1)
                                    .written("running")
                                    .versions()
                             << QList<Alert>{};
    // Its file stays in the collector's folder, no longer rewritten.
    QTest::newRow("passed, its file left in place")
        << RunFile().written("running").dispenses(30).written("passed").untouchedFor(9).versions()
        << QList<Alert>{};
    QTest::newRow("stalled")
        << RunFile().dispenses(3).written("running").written("stalled").untouchedFor(4).versions()
        << QList<Alert>{{"K7EnduranceStalled", "critical", state("stalled"),
                         "Endurance run on COM2 stalled",
                         theRun() + " counted nothing for its stall limit and ended."}};
    const QString reason = QStringLiteral("cannot write \"/x/run.csv\": no space left on device");
    QMap<QString, QString> failedWithReason = state("failed");
    failedWithReason.insert(QStringLiteral("reason"), reason);
    QTest::newRow("failed, with its reason")
        << RunFile().dispenses(3).written("running").failure(reason).written("failed").versions()
        << QList<Alert>{{"K7EnduranceFailed", "critical", failedWithReason,
                         "Endurance run on COM2 failed", theRun() + " failed: " + reason + "."}};
    QTest::newRow("failed, no reason given")
        << RunFile().dispenses(3).written("running").dispenses(1, 1).written("failed").versions()
        << QList<Alert>{{"K7EnduranceFailed", "critical", state("failed"),
                         "Endurance run on COM2 failed", theRun() + " failed."}};
    QTest::newRow("lost") << RunFile().dispenses(3).written("running").written("lost").versions()
                          << QList<Alert>{{"K7EnduranceLost", "critical", state("lost"),
                                           "Endurance run on COM2 lost its dispenser",
                                           theRun() + " lost the connection to the dispenser and "
                                                      "ended."}};
    QTest::newRow("waiting for the device, under a minute so far")
        << RunFile().dispenses(3).written("running").written("reconnecting").versions()
        << QList<Alert>{};
    QTest::newRow("waiting for the device")
        << RunFile()
               .dispenses(3)
               .written("running")
               .written("reconnecting")
               .written("reconnecting")
               .written("reconnecting")
               .versions()
        << QList<Alert>{{"K7EnduranceWaitingForDevice", "warning", state("reconnecting"),
                         "Endurance run on COM2 is waiting for its "
                         "device",
                         theRun() + " has waited more than a minute "
                                    "for its device to come back."}};
    QTest::newRow("one dispense in ten fails")
        << RunFile().written("starting").dispenses(40, 4).written("running").versions()
        << QList<Alert>{{"K7EnduranceErrorRateHigh",
                         "warning",
                         {{QStringLiteral("operation"), QStringLiteral("dispense")}},
                         "Endurance run on COM2: many dispenses fail",
                         "10% of the dispenses of the endurance run on COM2 (" + kDevice +
                             ", out mode) ended in an error."}};
    QTest::newRow("errors, but too few dispenses to tell")
        << RunFile().dispenses(19, 5).written("running").versions() << QList<Alert>{};
    QTest::newRow("errors at 5 %, not over")
        << RunFile().dispenses(100, 5).written("running").versions() << QList<Alert>{};
    // The program died or hangs: the file says running, and nobody rewrites it.
    QTest::newRow("file no longer rewritten")
        << RunFile().dispenses(3).written("running").untouchedFor(3).versions()
        << QList<Alert>{{"K7EnduranceMetricsStale", "critical", QMap<QString, QString>{},
                         "Endurance run on COM2 stopped writing its figures",
                         theRun() + " last wrote its metrics file 3m 0s ago, longer than its "
                                    "stall limit allows: the program has died or hangs."}};
    // It wrote "stalled" ten seconds after its last record, which the scrape brings a minute
    // late: until then Prometheus sees a run whose figures are older than its stall limit.
    QTest::newRow("stalled quickly, a slow scrape")
        << RunFile(10).dispenses(3).written("running").written("stalled").versions()
        << QList<Alert>{{"K7EnduranceStalled", "critical", state("stalled"),
                         "Endurance run on COM2 stalled",
                         theRun() + " counted nothing for its stall "
                                    "limit and ended."}};
    QTest::newRow("waiting for the device, the program hangs")
        << RunFile()
               .dispenses(3)
               .written("running")
               .written("reconnecting")
               .untouchedFor(3)
               .versions()
        << QList<Alert>{{"K7EnduranceWaitingForDevice", "warning", state("reconnecting"),
                         "Endurance run on COM2 is waiting for its device",
                         theRun() + " has waited more than a minute for its device to come back."},
                        {"K7EnduranceMetricsStale", "critical", QMap<QString, QString>{},
                         "Endurance run on COM2 stopped writing its figures",
                         theRun() + " last wrote its metrics file 3m 0s ago, longer than its "
                                    "stall limit allows: the program has died or hangs."}};
    QTest::newRow("quiet, within a long stall limit")
        << RunFile(600).dispenses(3).written("running").untouchedFor(3).versions()
        << QList<Alert>{};
}

void AlertRulesTest::firingForTheRunsFile() {
    QFETCH(QByteArrayList, versions);
    QFETCH(QList<Alert>, firing);
    const Outcome outcome = evaluate(versions, firing, folder_.path());
    if (!outcome.passed) {
        // QTest shortens a long failure message: the unit test goes to the log whole.
        qInfo().noquote() << "the unit test given to promtool:\n" << outcome.unitTest;
    }
    QVERIFY2(outcome.passed, qPrintable(outcome.report));
}

// The file the program itself writes, left in place for five minutes after the run.
void AlertRulesTest::aRealRunThatPassedRaisesNothing() {
    const QString metrics = folder_.filePath(QStringLiteral("real.prom"));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(environment);
    run.start(program("k7console"), {QStringLiteral("--simulate"), QStringLiteral("--endurance"),
                                     QStringLiteral("1"), QStringLiteral("--metrics"), metrics});
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             run.readAllStandardError().constData());
    QFile file(metrics);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("state=\"passed\"} 1"), text.constData());

    QByteArrayList versions(6, text);
    const Outcome outcome = evaluate(versions, {}, folder_.path());
    if (!outcome.passed) {
        qInfo().noquote() << "the unit test given to promtool:\n" << outcome.unitTest;
    }
    QVERIFY2(outcome.passed, qPrintable(outcome.report));
}

QTEST_GUILESS_MAIN(AlertRulesTest)
#include "tst_alert_rules.moc"
