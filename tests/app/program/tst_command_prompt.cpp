// k7console typed at a Windows command prompt: cmd.exe finds the console launcher k7console.com
// before the windowed k7console.exe, the launcher waits for the program, its output shows in the
// prompt's console or where the prompt redirects it, and its exit status is the prompt's
// %ERRORLEVEL%.

#include "platform/durable_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class CommandPromptTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void typedAtThePrompt_data();
    void typedAtThePrompt();
    void endingTheLauncherEndsTheProgram();

private:
    QTemporaryDir folder_;
    QString script_;
};

namespace {

QString programFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../src"));
}

// The prompt finds k7console on its PATH, as after an installation.
QProcessEnvironment promptEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(programFolder()) +
                                                   QLatin1Char(';') +
                                                   environment.value(QStringLiteral("PATH")));
    return environment;
}

struct Typed {
    int status = -1;
    QByteArray out;  // the prompt's standard output, the program's and the echo of its status
    QByteArray err;
};

}  // namespace

void CommandPromptTest::initTestCase() {
    QVERIFY(folder_.isValid());
    QVERIFY2(QFile::exists(programFolder() + QStringLiteral("/k7console.com")),
             "the console launcher k7console.com is built beside k7console.exe");
    // Each line of a batch file is read when it runs, so the echo sees the status the program
    // just left, as an operator typing the two lines would.
    script_ = folder_.filePath(QStringLiteral("typed.bat"));
    QFile script(script_);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("@k7console %*\r\n@echo status %ERRORLEVEL%\r\n@exit /b %ERRORLEVEL%\r\n");
}

void CommandPromptTest::typedAtThePrompt_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("k7console " K7_VERSION)
                             << QByteArray();
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--endurance")
                          << QByteArray();
    QTest::newRow("list ports") << QStringList{"--list-ports", "--port", "COM7=COM3"} << 0
                                << QByteArray("COM7 = COM3") << QByteArray();
    QTest::newRow("mistake") << QStringList{"--bogus"} << 64 << QByteArray()
                             << QByteArray("k7console: unknown option --bogus");
    QTest::newRow("SVG chart") << QStringList{"--endurance", "1", "--simulate", "--chart",
                                              "run.svg"}
                               << 64 << QByteArray()
                               << QByteArray(
                                      "k7console: --chart run.svg: the Windows version "
                                      "draws charts as PNG pictures only; name the chart "
                                      "FILE.png");
    QTest::newRow("endurance run")
        << QStringList{"--endurance", "2", "--simulate", "--csv", "run.csv", "--chart", "run.png"}
        << 0 << QByteArray() << QByteArray("k7console: all 2 cycles done; 2/2 cycles");
}

void CommandPromptTest::typedAtThePrompt() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess prompt;
    prompt.setProcessEnvironment(promptEnvironment());
    prompt.setWorkingDirectory(work.path());
    prompt.start(QStringLiteral("cmd.exe"),
                 QStringList{QStringLiteral("/c"), QDir::toNativeSeparators(script_)} + arguments);
    QVERIFY(prompt.waitForFinished(120000));
    const QByteArray said = prompt.readAllStandardOutput();
    const QByteArray told = prompt.readAllStandardError();
    QCOMPARE(prompt.exitCode(), status);
    // The prompt's echo comes after the program ended: the launcher waited for it.
    QVERIFY2(said.trimmed().endsWith("status " + QByteArray::number(status)), said.constData());
    QVERIFY2(said.contains(out), said.constData());
    QVERIFY2(told.contains(err), told.constData());
    if (arguments.contains(QStringLiteral("run.png"))) {
        QCOMPARE(QImage(work.filePath(QStringLiteral("run.png"))).size(), QSize(1000, 640));
        QFile table(work.filePath(QStringLiteral("run.csv")));
        QVERIFY(table.open(QIODevice::ReadOnly));
        QCOMPARE(table.readAll().count("\n"), 5);  // the header and a dispense and capture a cycle
    }
}

// A launcher ended from outside (Task Manager's End task) takes the program with it: the run's
// table is free for the next run at once, its lock gone with the program.
void CommandPromptTest::endingTheLauncherEndsTheProgram() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess launcher;
    launcher.setProcessEnvironment(promptEnvironment());
    launcher.setWorkingDirectory(work.path());
    launcher.start(
        programFolder() + QStringLiteral("/k7console.com"),
        {QStringLiteral("--endurance"), QStringLiteral("100"), QStringLiteral("--simulate"),
         QStringLiteral("--csv"), QStringLiteral("run.csv")});
    QVERIFY(launcher.waitForStarted());
    QByteArray told;
    QTRY_VERIFY_WITH_TIMEOUT((told += launcher.readAllStandardError()).contains("1/100 cycles"),
                             60000);
    k7::DurableFile table;
    QCOMPARE(table.open(work.filePath(QStringLiteral("run.csv")), false), std::nullopt);
    QVERIFY(table.lock().has_value());
    launcher.kill();
    QVERIFY(launcher.waitForFinished(30000));
    QTRY_COMPARE_WITH_TIMEOUT(table.lock(), std::nullopt, 10000);
}

QTEST_MAIN(CommandPromptTest)
#include "tst_command_prompt.moc"
