#include "link/frame.h"

#include <QTest>

using namespace k7;

class FrameTest : public QObject {
    Q_OBJECT
private slots:
    void commandFrames_data();
    void commandFrames();
    void sendLineWrapsAfterEvery25thByte_data();
    void sendLineWrapsAfterEvery25thByte();
    void hexByteTextIsTwoUpperCaseDigits();
};

void FrameTest::commandFrames_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("AP") << "AP" << QByteArray::fromHex("0241500310");
    QTest::newRow("RF") << "RF" << QByteArray::fromHex("0252460315");
    QTest::newRow("DC ends in the acknowledge value") << "DC" << QByteArray::fromHex("0244430306");
    QTest::newRow("CP") << "CP" << QByteArray::fromHex("0243500312");
    QTest::newRow("RS ends in a zero byte") << "RS" << QByteArray::fromHex("0252530300");
    QTest::newRow("SI") << "SI" << QByteArray::fromHex("025349031B");
    QTest::newRow("FC4") << "FC4" << QByteArray::fromHex("024643340330");
    QTest::newRow("CS3") << "CS3" << QByteArray::fromHex("024353330322");
    QTest::newRow("IN1") << "IN1" << QByteArray::fromHex("02494E310337");
    QTest::newRow("empty") << "" << QByteArray::fromHex("020301");
}

void FrameTest::commandFrames() {
    QFETCH(QString, command);
    QFETCH(QByteArray, frame);
    const QByteArray built = buildCommandFrame(commandBytes(command));
    QCOMPARE(built, frame);
    QCOMPARE(built.size(), command.size() + 3);
    QCOMPARE(BccK7(commandBytes(command)), frame.right(1));
}

void FrameTest::sendLineWrapsAfterEvery25thByte_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("line");
    QTest::newRow("AP") << QByteArray::fromHex("0241500310") << "SD: 02 41 50 03 10 \r\n";
    QTest::newRow("empty frame") << QByteArray() << "SD: \r\n";
    const QByteArray twentyFive(25, '\x41');
    const QString row = QString("41 ").repeated(25);
    QTest::newRow("exactly 25 bytes") << twentyFive << "SD: " + row + "\r\n    \r\n";
    QTest::newRow("26 bytes") << twentyFive + QByteArray(1, '\x1b')
                              << "SD: " + row + "\r\n    1B \r\n";
    QTest::newRow("50 bytes") << twentyFive + twentyFive
                              << "SD: " + row + "\r\n    " + row + "\r\n    \r\n";
}

void FrameTest::sendLineWrapsAfterEvery25thByte() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, line);
    QCOMPARE(sendLine(frame), line);
}

void FrameTest::hexByteTextIsTwoUpperCaseDigits() {
    QCOMPARE(hexByteText(0x00), QString("00"));
    QCOMPARE(hexByteText(0x02), QString("02"));
    QCOMPARE(hexByteText(0x1b), QString("1B"));
    QCOMPARE(hexByteText(0xff), QString("FF"));
}

QTEST_GUILESS_MAIN(FrameTest)
#include "tst_frame.moc"
