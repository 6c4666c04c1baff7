// One writer per table and log: a second process that opens the same file is refused, told who
// holds it where the system can tell, until the holder ends, however it ends. The records stay
// readable meanwhile, and the holder can remove a file it made while it still holds it.

#include "platform/durable_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using k7::DurableFile;

class FileLockTest : public QObject {
    Q_OBJECT
private slots:
    void anotherProcessIsRefusedUntilTheHolderDies();
    void theHolderRemovesAFileItHolds();
};

namespace {

// The test program run again as the other process: holds the file's lock with a record in it
// until it is killed.
int holdUntilKilled(const char* path) {
    DurableFile file;
    if (file.open(QString::fromLocal8Bit(path), true) || file.lock() ||
        file.append(QByteArrayLiteral("a record\n"))) {
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace

void FileLockTest::anotherProcessIsRefusedUntilTheHolderDies() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("run.csv"));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), path});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine().trimmed(), QByteArrayLiteral("held"));

    DurableFile second;
    QCOMPARE(second.open(path, false), std::nullopt);
    const std::optional<QString> refused = second.lock();
    QVERIFY(refused.has_value());
    // The holder is named where the system tells it, and then it is the right one.
    const QString named =
        QStringLiteral("another run is writing it (process %1)").arg(holder.processId());
    QVERIFY2(*refused == named || *refused == QStringLiteral("another run is writing it"),
             qPrintable(*refused));
    // What the holder wrote can be read meanwhile, by the second run as by a viewer.
    QCOMPARE(second.readAll(), std::optional<QByteArray>(QByteArrayLiteral("a record\n")));
    QFile viewer(path);
    QVERIFY(viewer.open(QIODevice::ReadOnly));
    QCOMPARE(viewer.readAll(), QByteArrayLiteral("a record\n"));

    // Killed, as an operator ends a hung program: the system drops its lock.
    holder.kill();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(second.lock(), std::nullopt);
}

void FileLockTest::theHolderRemovesAFileItHolds() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("run.log"));
    DurableFile file;
    QCOMPARE(file.open(path, false), std::nullopt);
    QCOMPARE(file.lock(), std::nullopt);
    QCOMPARE(file.lock(), std::nullopt);  // held already: asked again, it is still held
    QVERIFY(QFile::remove(path));
    QCOMPARE(file.close(), std::nullopt);
    QVERIFY(!QFile::exists(path));
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        return holdUntilKilled(argv[2]);
    }
    QCoreApplication app(argc, argv);
    FileLockTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_file_lock.moc"
