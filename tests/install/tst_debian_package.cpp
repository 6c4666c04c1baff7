// The Debian package: cpack packs what this build installs, and the package holds the programs,
// the menu entry, the icon and the manual pages, and depends on what the console needs at run time.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QString output;
};

Run run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit) {
        result.output = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (result.exitCode != 0) {
        result.output += QString::fromLocal8Bit(process.readAllStandardError());
    }
    return result;
}

// The package names of a Depends field, without versions or alternatives.
QStringList packageNames(const QString& depends) {
    QStringList names;
    for (const QString& entry : depends.split(u',', Qt::SkipEmptyParts)) {
        for (const QString& alternative : entry.split(u'|')) {
            names.append(alternative.trimmed().section(u' ', 0, 0));
        }
    }
    return names;
}

}  // namespace

class DebianPackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian package dpkg-dev)")
                                     .arg(QString::fromLatin1(tool))));
            }
        }
        QVERIFY(output_.isValid());
        // Packs the programs already built in this build folder; nothing is built again.
        const Run pack = run(
            QStringLiteral(K7_CPACK_COMMAND),
            {QStringLiteral("--config"), QStringLiteral(K7_BUILD_DIR "/CPackConfig.cmake"),
             QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), output_.path()});
        QVERIFY2(pack.exitCode == 0, qPrintable(pack.output));
        const QStringList packages =
            QDir(output_.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(packages.size(), 1);
        package_ = output_.filePath(packages.first());
        QVERIFY2(packages.first().startsWith(QStringLiteral("k7console_")),
                 qPrintable(packages.first()));

        const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), package_});
        QVERIFY2(contents.exitCode == 0, qPrintable(contents.output));
        for (const QString& line : contents.output.split(u'\n', Qt::SkipEmptyParts)) {
            // "-rwxr-xr-x root/root 123 2024-01-01 00:00 ./usr/bin/k7console"
            files_.append(line.section(u' ', -1).mid(1));
        }
        const Run depends = run(QStringLiteral("dpkg-deb"),
                                {QStringLiteral("-f"), package_, QStringLiteral("Depends")});
        QVERIFY2(depends.exitCode == 0, qPrintable(depends.output));
        depends_ = depends.output.trimmed();
    }

    void holds_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("console") << QStringLiteral("/usr/bin/k7console");
        QTest::newRow("simulator") << QStringLiteral("/usr/bin/k7sim");
        QTest::newRow("menu entry") << QStringLiteral("/usr/share/applications/k7console.desktop");
        QTest::newRow("icon") << QStringLiteral(
            "/usr/share/icons/hicolor/scalable/apps/k7console.svg");
        QTest::newRow("console's manual page")
            << QStringLiteral("/usr/share/man/man1/k7console.1.gz");
        QTest::newRow("simulator's manual page")
            << QStringLiteral("/usr/share/man/man1/k7sim.1.gz");
        QTest::newRow("alerting rules")
            << QStringLiteral("/usr/share/k7console/k7console-alerts.yml");
        // Where Debian's Wireshark looks for Lua plugins of every user.
        QTest::newRow("dissector") << QStringLiteral("/usr/" K7_WIRESHARK_PLUGIN_DIR "/k7.lua");
        QTest::newRow("dissector's tables")
            << QStringLiteral("/usr/" K7_WIRESHARK_PLUGIN_DIR "/k7_tables.lua");
    }

    void holds() {
        QFETCH(QString, path);
        QVERIFY2(files_.contains(path), qPrintable(files_.join(u'\n')));
    }

    // The package's plugin folder is the one this system's Wireshark reads Lua plugins from.
    void dissectorWhereWiresharkLooks() {
        const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (tshark.isEmpty()) {
            QSKIP("tshark is not installed (Debian package tshark)");
        }
        const Run folders = run(tshark, {QStringLiteral("-G"), QStringLiteral("folders")});
        QVERIFY2(folders.exitCode == 0, qPrintable(folders.output));
        QString global;
        for (const QString& line : folders.output.split(u'\n')) {
            if (line.startsWith(QStringLiteral("Global Lua Plugins:"))) {
                global = line.section(u':', 1).trimmed();
            }
        }
        QCOMPARE(global, QStringLiteral("/usr/" K7_WIRESHARK_PLUGIN_DIR));
    }

    void holdsNothingOutsideUsr() {
        for (const QString& path : files_) {
            QVERIFY2(path == QStringLiteral("/") || path.startsWith(QStringLiteral("/usr/")),
                     qPrintable(path));
        }
    }

    void dependsOn_data() {
        QTest::addColumn<QString>("name");
        // Found by dpkg-shlibdeps in the programs.
        QTest::newRow("C library") << QStringLiteral("libc6");
        QTest::newRow("Qt widgets") << QStringLiteral("libqt6widgets6");
        QTest::newRow("Qt GUI, with the X11 platform plugin") << QStringLiteral("libqt6gui6");
        QTest::newRow("Qt serial port") << QStringLiteral("libqt6serialport6");
        // Loaded by Qt at run time, so named by hand.
        QTest::newRow("Qt platform plugins") << QStringLiteral("qt6-qpa-plugins");
    }

    void dependsOn() {
        QFETCH(QString, name);
        QVERIFY2(packageNames(depends_).contains(name), qPrintable(depends_));
    }

private:
    QTemporaryDir output_;
    QString package_;
    QStringList files_;
    QString depends_;
};

QTEST_MAIN(DebianPackageTest)
#include "tst_debian_package.moc"
