#include "forms/fakamain_controls.h"
#include "operations/monitor_log.h"
#include "support/console_bench.h"
#include "support/ordinary_user.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

using namespace k7;
using namespace k7::testing;

namespace fm = k7::FakamainControls;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "(missing)";
    }
    return file.readAll();
}

// Files above the given size cannot be written while this lives: the write fails as on a
// full disk, after the file was opened.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace

class MonitorLogTest : public QObject {
    Q_OBJECT
private slots:
    void clearData();
    void recordDataFollowsTheCheckBox();
    void saveDialogSettings_data();
    void saveDialogSettings();
    void savedFile_data();
    void savedFile();
    void savedApRequest();
    void nameMessageThenFile();
    void cancelWritesNothing();
    void linesAddedWhileTheBoxesAreOpenAreSaved();
    void failedWriteKeepsTheOldFile();
    void unwritableFolder();
    void replacesALogInAFolderThatTakesNoNewFiles();
    void newLogInAReadOnlyFolder();
};

void MonitorLogTest::clearData() {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().append("SD: 02 41 50 03 10 \r\n");
    bench.console.mainForm().click(fm::ClearSDTDText);
    QVERIFY(bench.console.monitor().text().isEmpty());
}

void MonitorLogTest::recordDataFollowsTheCheckBox() {
    ConsoleBench bench;
    bench.openMainWindow();
    QVERIFY(!bench.console.monitor().recordData());
    bench.console.mainForm().setChecked(fm::Check1, true);
    QVERIFY(bench.console.monitor().recordData());

    // Ticked: the lines of two requests accumulate.
    bench.connect();
    bench.replies.clear();
    bench.console.mainForm().click(fm::APK7);
    QCOMPARE(bench.console.monitor().text().count("SD: 02 41 50 03 10 "), 2);

    bench.console.mainForm().setChecked(fm::Check1, false);
    QVERIFY(!bench.console.monitor().recordData());
    bench.console.mainForm().click(fm::APK7);
    QCOMPARE(bench.console.monitor().text().count("SD: 02 41 50 03 10 "), 1);
}

void MonitorLogTest::saveDialogSettings_data() {
    QTest::addColumn<QString>("winDir");
    QTest::newRow("winDir set") << "/home/bench/logs";
    QTest::newRow("winDir unset") << "";
}

void MonitorLogTest::saveDialogSettings() {
    QFETCH(QString, winDir);
    ConsoleBench bench;
    if (!winDir.isEmpty()) {
        bench.env.insert("winDir", winDir);
    }
    bench.openMainWindow();
    bench.console.mainForm().click(fm::SaveSDTDText);

    SaveFileRequest expected;
    expected.title = "Save As...";
    expected.filterName = "Text Files";
    expected.filterPattern = "*.TXT";
    expected.defaultExtension = "TXT";
    expected.initialFolder = winDir;
    expected.confirmReplace = true;
    QCOMPARE(bench.prompts.saveRequests, QList<SaveFileRequest>{expected});
}

void MonitorLogTest::savedFile_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("empty log") << "" << QByteArray();
    QTest::newRow("only blanks") << "   " << QByteArray();
    QTest::newRow("typed blanks at both ends dropped, line ends kept")
        << "  note: first try\r\nSD: 02 41 50 03 10 \r\n  "
        << QByteArray("note: first try\r\nSD: 02 41 50 03 10 \r\n");
    QTest::newRow("tabs and inner blanks stay") << "\tRD: 06  \r\n\r\n"
                                                << QByteArray("\tRD: 06  \r\n\r\n");
    QTest::newRow("typed bare line ends become CR LF") << "typed\nRD: 06\r\nmore\n"
                                                       << QByteArray("typed\r\nRD: 06\r\nmore\r\n");
    QTest::newRow("typed text beyond ASCII in UTF-8") << QString::fromUtf8("Prüfung\r\n")
                                                      << QByteArray(
                                                             "Pr\xc3\xbc"
                                                             "fung\r\n");
}

void MonitorLogTest::savedFile() {
    QFETCH(QString, log);
    QFETCH(QByteArray, file);

    QTemporaryDir dir;
    const QString path = dir.filePath("log.TXT");
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().setText(log);
    bench.prompts.saveAnswer = SaveFileChoice{"log.TXT", path};
    bench.console.mainForm().click(fm::SaveSDTDText);

    QCOMPARE(readFile(path), file);
    QCOMPARE(bench.prompts.messages.size(), 1);  // the name message only
}

void MonitorLogTest::savedApRequest() {
    QTemporaryDir dir;
    const QString path = dir.filePath("ap.TXT");
    ConsoleBench bench;
    bench.openMainWindow();
    bench.connect();
    bench.console.mainForm().click(fm::APK7);
    bench.prompts.saveAnswer = SaveFileChoice{"ap.TXT", path};
    bench.console.mainForm().click(fm::SaveSDTDText);

    const QByteArray saved = readFile(path);
    QCOMPARE(saved, QByteArray("SD: 02 41 50 03 10 \r\nRD: 06\r\nSD: 05\r\n"
                               "RD: 02 53 46 30 30 30 30 03 14 \r\n"));
    QCOMPARE(saved.count("\r\n"), 4);
}

void MonitorLogTest::nameMessageThenFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run1.TXT");
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().setText("RD: 06\r\n");
    // What the dialog hands back may carry a zero and rubbish after it.
    bench.prompts.saveAnswer =
        SaveFileChoice{QStringLiteral("run1.TXT") + QChar(0) + "junk", path + QChar(0) + "junk"};
    bool fileExistedAtMessage = true;
    bench.prompts.whileOpen = [&] {
        if (!bench.prompts.messages.isEmpty()) {
            fileExistedAtMessage = QFile::exists(path);
        }
    };
    bench.console.mainForm().click(fm::SaveSDTDText);

    QCOMPARE(
        bench.prompts.messages,
        (QList<ScriptedPrompts::Message>{{"File Name Is run1.TXT\r\nFull path and file Is " + path,
                                          "Save As...", PromptIcon::None}}));
    QVERIFY(!fileExistedAtMessage);
    QCOMPARE(readFile(path), QByteArray("RD: 06\r\n"));
}

void MonitorLogTest::cancelWritesNothing() {
    QTemporaryDir dir;
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().setText("RD: 06\r\n");
    bench.prompts.saveAnswer.reset();
    bench.console.mainForm().click(fm::SaveSDTDText);
    QVERIFY(bench.prompts.messages.isEmpty());
    QCOMPARE(bench.prompts.saveRequests.size(), 1);
    QVERIFY(QDir(dir.path()).isEmpty());
}

void MonitorLogTest::linesAddedWhileTheBoxesAreOpenAreSaved() {
    QTemporaryDir dir;
    const QString path = dir.filePath("late.TXT");
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().setText("first\r\n");
    bench.prompts.saveAnswer = SaveFileChoice{"late.TXT", path};
    bench.prompts.whileOpen = [&] { bench.console.monitor().append("later\r\n"); };
    bench.console.mainForm().click(fm::SaveSDTDText);
    QCOMPARE(readFile(path), QByteArray("first\r\nlater\r\nlater\r\n"));
}

void MonitorLogTest::failedWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.TXT");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old log\r\n");
    }
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().setText(QString(4096, QLatin1Char('x')));
    bench.prompts.saveAnswer = SaveFileChoice{"old.TXT", path};
    {
        const FileSizeLimit limit(1024);
        bench.console.mainForm().click(fm::SaveSDTDText);
    }

    QCOMPARE(readFile(path), QByteArray("the old log\r\n"));
    QCOMPARE(bench.prompts.messages.size(), 2);
    const ScriptedPrompts::Message failure = bench.prompts.messages.at(1);
    QCOMPARE(failure.title, QStringLiteral("mnuFileSaveAsDialog_Click"));
    QVERIFY2(failure.text.startsWith("Error: "), qPrintable(failure.text));
    QVERIFY2(failure.text.contains("too large"), qPrintable(failure.text));
    // Only the old file is left in the folder: no half-written temporary.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.TXT"});
}

void MonitorLogTest::unwritableFolder() {
    QTemporaryDir dir;
    const QString path = dir.filePath("no/such/folder/log.TXT");
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().setText("RD: 06\r\n");
    bench.prompts.saveAnswer = SaveFileChoice{"log.TXT", path};
    bench.console.mainForm().click(fm::SaveSDTDText);

    QCOMPARE(bench.prompts.messages.size(), 2);
    QCOMPARE(bench.prompts.messages.at(1).title, QStringLiteral("mnuFileSaveAsDialog_Click"));
    QVERIFY2(bench.prompts.messages.at(1).text.contains("No such file or directory"),
             qPrintable(bench.prompts.messages.at(1).text));
    QVERIFY(!QFile::exists(path));
}

namespace {

// Saves over an existing, writable log in a folder where no new file may be made; tells
// whether the log was replaced with no error box.
bool savesInPlace(const QString& path) {
    ConsoleBench bench;
    bench.openMainWindow();
    bench.console.monitor().setText("RD: 06\r\n");
    bench.prompts.saveAnswer = SaveFileChoice{"kept.TXT", path};
    bench.console.mainForm().click(fm::SaveSDTDText);
    return bench.prompts.messages.size() == 1 && readFile(path) == QByteArray("RD: 06\r\n");
}

}  // namespace

void MonitorLogTest::replacesALogInAFolderThatTakesNoNewFiles() {
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.TXT");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old log, much longer than the new one\r\n");
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
    // Root may write anywhere.
    const bool saved = holdsAsOrdinaryUser([&path] { return savesInPlace(path); });
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    QVERIFY(saved);
    QCOMPARE(readFile(path), QByteArray("RD: 06\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"kept.TXT"});
}

void MonitorLogTest::newLogInAReadOnlyFolder() {
    QTemporaryDir dir;
    const QString path = dir.filePath("new.TXT");
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
    // Root may write anywhere.
    const bool refused = holdsAsOrdinaryUser([&path] {
        ConsoleBench bench;
        bench.openMainWindow();
        bench.console.monitor().setText("RD: 06\r\n");
        bench.prompts.saveAnswer = SaveFileChoice{"new.TXT", path};
        bench.console.mainForm().click(fm::SaveSDTDText);
        return bench.prompts.messages.size() == 2 &&
               bench.prompts.messages.at(1).title == "mnuFileSaveAsDialog_Click" &&
               bench.prompts.messages.at(1).text.startsWith("Error: ");
    });
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    QVERIFY(refused);
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(MonitorLogTest)
#include "tst_monitor_log.moc"
