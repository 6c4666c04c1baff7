// What `cmake --install` puts in place: the programs, the menu entry, the icon, the manual pages,
// the alerting rules and the Wireshark dissector, installed from this build into a temporary
// prefix.

#include "app/views/artwork.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kDesktopEntry = QStringLiteral("share/applications/k7console.desktop");
const QString kIcon = QStringLiteral("share/icons/hicolor/scalable/apps/k7console.svg");
const QString kConsolePage = QStringLiteral("share/man/man1/k7console.1.gz");
const QString kSimulatorPage = QStringLiteral("share/man/man1/k7sim.1.gz");
const QString kDissector = QStringLiteral(K7_WIRESHARK_PLUGIN_DIR "/k7.lua");

struct Run {
    int exitCode = -1;
    QString output;
};

// home: a home folder to run it in, else the test's own.
Run run(const QString& program, const QStringList& arguments, const QString& home = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!home.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        result.output = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// The "Key=value" lines of the entry's [Desktop Entry] group.
QHash<QString, QString> desktopEntryKeys(const QString& path) {
    QFile file(path);
    QHash<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return keys;
    }
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[')) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
        } else if (inGroup && line.contains(u'=')) {
            keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        }
    }
    return keys;
}

// The mean difference, per channel and pixel, between two pictures of the same size.
double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * a.width() * a.height());
}

}  // namespace

class InstallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(prefix_.isValid());
        const Run install = run(QStringLiteral(K7_CMAKE_COMMAND),
                                {QStringLiteral("--install"), QStringLiteral(K7_BUILD_DIR),
                                 QStringLiteral("--prefix"), prefix_.path()});
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    }

    void installedFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("console") << QStringLiteral("bin/k7console") << true;
        QTest::newRow("simulator") << QStringLiteral("bin/k7sim") << true;
        QTest::newRow("menu entry") << kDesktopEntry << false;
        QTest::newRow("icon") << kIcon << false;
        QTest::newRow("console's manual page") << kConsolePage << false;
        QTest::newRow("simulator's manual page") << kSimulatorPage << false;
        QTest::newRow("alerting rules")
            << QStringLiteral("share/k7console/k7console-alerts.yml") << false;
        QTest::newRow("dissector") << kDissector << false;
        QTest::newRow("dissector's tables")
            << QStringLiteral(K7_WIRESHARK_PLUGIN_DIR "/k7_tables.lua") << false;
    }

    void installedFiles() {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(prefix_.filePath(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        QVERIFY(file.size() > 0);
        QCOMPARE(file.isExecutable(), executable);
    }

    void installedConsoleStarts() {
        const Run help =
            run(prefix_.filePath(QStringLiteral("bin/k7console")), {QStringLiteral("--help")});
        QVERIFY2(help.exitCode == 0, qPrintable(help.output));
        QVERIFY2(help.output.contains(QStringLiteral("--simulate")), qPrintable(help.output));
    }

    // The installed dissector finds its tables beside it: tshark lists its status fields.
    void installedDissectorLoads() {
        const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (tshark.isEmpty()) {
            QSKIP("tshark is not installed (Debian package tshark)");
        }
        const Run fields =
            run(tshark, {QStringLiteral("-G"), QStringLiteral("fields"), QStringLiteral("-X"),
                         QStringLiteral("lua_script:") + prefix_.filePath(kDissector)});
        QVERIFY2(fields.exitCode == 0, qPrintable(fields.output));
        QVERIFY2(fields.output.contains(QStringLiteral("\tk7.status.operation\t")),
                 qPrintable(fields.output.right(2000)));
    }

    // Installed for one user, as the README says (the prefix ~/.local), the dissector lands in
    // the folder tshark names as that user's Lua plugins, and tshark loads it from there.
    void personalInstallIsWhereWiresharkLooks() {
        const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (tshark.isEmpty()) {
            QSKIP("tshark is not installed (Debian package tshark)");
        }
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Run install =
            run(QStringLiteral(K7_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(K7_BUILD_DIR),
                 QStringLiteral("--prefix"), home.filePath(QStringLiteral(".local"))},
                home.path());
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
        const Run folders =
            run(tshark, {QStringLiteral("-G"), QStringLiteral("folders")}, home.path());
        QVERIFY2(folders.exitCode == 0, qPrintable(folders.output));
        QString personal;
        for (const QString& line : folders.output.split(u'\n')) {
            if (line.startsWith(QStringLiteral("Personal Lua Plugins:"))) {
                personal = line.section(u':', 1).trimmed();
            }
        }
        QVERIFY2(QFileInfo::exists(personal + QStringLiteral("/k7.lua")),
                 qPrintable(folders.output));
        QVERIFY(QFileInfo::exists(personal + QStringLiteral("/k7_tables.lua")));
        const Run fields =
            run(tshark, {QStringLiteral("-G"), QStringLiteral("fields")}, home.path());
        QVERIFY2(fields.exitCode == 0, qPrintable(fields.output.right(2000)));
        QVERIFY2(fields.output.contains(QStringLiteral("\tk7.status.operation\t")),
                 qPrintable(fields.output.right(2000)));
    }

    void manualPageReads_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("option");
        // A passage of the description as the page sets it, blanks and line ends as any space.
        QTest::addColumn<QString>("passage");
        QTest::newRow("console")
            << kConsolePage << QStringLiteral("k7console - test")
            << QStringLiteral("--endurance <N>")
            << QStringLiteral("[other options] The run connects as \"Comm Setup\" and OK do");
        QTest::newRow("simulator")
            << kSimulatorPage << QStringLiteral("k7sim - the simulated")
            << QStringLiteral("--fault <NAME>")
            << QStringLiteral(
                   "stacker empty: FC1 Stop at Sensor 3: position code 4 (C) FC6 Stop at "
                   "Sensor 2: position code 6 (E)");
    }

    // The installed page as man shows it: it names the program and describes its options.
    void manualPageReads() {
        QFETCH(QString, page);
        QFETCH(QString, name);
        QFETCH(QString, option);
        QFETCH(QString, passage);
        const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
        if (man.isEmpty()) {
            QSKIP("man is not installed (Debian package man-db)");
        }
        QProcess reader;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Plain text, as wide as a terminal, with no pager.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
        reader.setProcessEnvironment(environment);
        reader.start(man, {QStringLiteral("--warnings"), QStringLiteral("-P"),
                           QStringLiteral("cat"), QStringLiteral("-l"), prefix_.filePath(page)});
        QVERIFY(reader.waitForFinished(60000));
        const QString shown = QString::fromLocal8Bit(reader.readAllStandardOutput());
        const QString complaints = QString::fromLocal8Bit(reader.readAllStandardError());
        QCOMPARE(reader.exitCode(), 0);
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
        QVERIFY2(shown.contains(QStringLiteral("NAME")) && shown.contains(name), qPrintable(shown));
        QVERIFY2(shown.contains(option), qPrintable(shown));
        QVERIFY2(shown.simplified().contains(passage), qPrintable(shown));
    }

    void desktopEntryValidates() {
        const QString validator =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty()) {
            QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");
        }
        const Run check = run(validator, {prefix_.filePath(kDesktopEntry)});
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
        // Not even a hint (such as two main categories, which list the entry twice).
        QVERIFY2(check.output.trimmed().isEmpty(), qPrintable(check.output));
    }

    void desktopEntryStartsTheConsoleWithItsIcon() {
        const QHash<QString, QString> keys = desktopEntryKeys(prefix_.filePath(kDesktopEntry));
        QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("k7console"));
        // Named, not a path: the icon theme finds it under hicolor.
        QCOMPARE(keys.value(QStringLiteral("Icon")), QFileInfo(kIcon).completeBaseName());
        const QStringList categories =
            keys.value(QStringLiteral("Categories")).split(u';', Qt::SkipEmptyParts);
        QCOMPARE(categories, QStringList{QStringLiteral("Development")});
    }

    void iconIsTheProgramIcon() {
        QSvgRenderer svg(prefix_.filePath(kIcon));
        QVERIFY(svg.isValid());
        const int size = k7::artwork::kProgramIconSize;
        QCOMPARE(svg.viewBox(), QRect(0, 0, size, size));

        QImage drawn(size, size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter p(&drawn);
        svg.render(&p);
        p.end();
        const QImage shown = k7::artwork::programIcon()
                                 .pixmap(size, size)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown.size(), drawn.size());
        // The SVG is a second rendering of the same drawing: edges may differ by a shade,
        // a different picture would not.
        const double difference = meanDifference(drawn, shown);
        QVERIFY2(difference < 2.0, qPrintable(QString::number(difference)));
    }

private:
    QTemporaryDir prefix_;
};

QTEST_MAIN(InstallTest)
#include "tst_install.moc"
