// The Telnet framing of the network port, cut anywhere by the network, and the form of a
// network address on the command line.

#include "link/network_address.h"
#include "link/port_map.h"
#include "link/telnet_stream.h"

#include <QTest>

using namespace k7;

// Covers both directions of the framing and the address text. The decoder splits a received stream
// into data and commands, the Telnet functions build what is sent, and the address tests go
// through NetworkAddress::parse directly or through PortMap::build as a COM2= entry.
class TelnetStreamTest : public QObject {
    Q_OBJECT
private slots:
    void dataAndCommandsApart_data();
    void dataAndCommandsApart();
    void aStreamCutAnywhere();
    void escapedOutgoing();
    void addresses_data();
    void addresses();
    void malformedAddressesOnTheCommandLine_data();
    void malformedAddressesOnTheCommandLine();
};

using Command = TelnetDecoder::Command;
// Lets a test table carry a list of commands in a column and QFETCH take it out again. It has to
// stand before the first use of the type in such a column.
Q_DECLARE_METATYPE(QList<TelnetDecoder::Command>)

void TelnetStreamTest::dataAndCommandsApart_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<Command>>("commands");
    QTest::newRow("plain data") << QByteArray("\x02SF0000\x03\x14")
                                << QByteArray("\x02SF0000\x03\x14") << QList<Command>{};
    QTest::newRow("doubled 0xFF is one data byte")
        << QByteArray("\x06\xff\xff\x02", 4) << QByteArray("\x06\xff\x02", 3) << QList<Command>{};
    // FF FD 2C is DO for option 44 and FF FB 01 is WILL for option 1. Both leave the data, so 06
    // and 05 end up side by side.
    QTest::newRow("negotiation between data")
        << QByteArray("\x06\xff\xfd\x2c\x05\xff\xfb\x01", 8) << QByteArray("\x06\x05")
        << QList<Command>{{Telnet::DO, 44, {}}, {Telnet::WILL, 1, {}}};
    // FF FA 2C opens the block for option 44 and FF F0 closes it. The doubled FF between them is
    // one value byte, so the payload is 65 00 00 FF, and the 06 behind the block is data again.
    // The length is given because the literal contains zero bytes, at which QByteArray would
    // otherwise stop.
    QTest::newRow("a settings answer with 0xFF in its value")
        << QByteArray("\xff\xfa\x2c\x65\x00\x00\xff\xff\xff\xf0\x06", 11) << QByteArray("\x06")
        << QList<Command>{{Telnet::SB, 44, QByteArray("\x65\x00\x00\xff", 4)}};
    // FF F1 and FF F9 are complete after two bytes. Waiting for an option byte after FF F1 would
    // swallow the 06, which is data.
    QTest::newRow("commands without an option are dropped")
        << QByteArray("\xff\xf1\x06\xff\xf9", 5) << QByteArray("\x06") << QList<Command>{};
}

void TelnetStreamTest::dataAndCommandsApart() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, data);
    QFETCH(QList<Command>, commands);
    TelnetDecoder decoder;
    QByteArray gotData;
    QList<Command> gotCommands;
    decoder.feed(stream, gotData, gotCommands);
    QCOMPARE(gotData.toHex(' '), data.toHex(' '));
    QVERIFY(gotCommands == commands);
}

// Whatever the network cuts, byte by byte included, the same data and commands come out.
void TelnetStreamTest::aStreamCutAnywhere() {
    const QByteArray stream("\xff\xfb\x03\x02\xff\xff\xff\xfa\x2c\x6b\x30\xff\xf0\x03\xff\xff", 16);
    // Both ends are included, so one piece may be empty. The cuts in between fall inside the
    // negotiation, between the two bytes of a doubled FF, and inside the block and its closing FF
    // F0.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        // A decoder keeps an unfinished command from one feed to the next, so each cut starts with
        // a new one.
        TelnetDecoder decoder;
        QByteArray data;
        QList<Command> commands;
        decoder.feed(stream.left(cut), data, commands);
        decoder.feed(stream.mid(cut), data, commands);
        // Outside the commands the stream holds 02, FF FF, 03 and FF FF, and each pair becomes one
        // FF. The two commands are FF FB 03 and the block for option 44 with the payload 6B 30.
        QCOMPARE(data.toHex(' '), QByteArray("02 ff 03 ff"));
        QCOMPARE(commands.size(), 2);
        QCOMPARE(commands.at(1).payload, QByteArray("\x6b\x30"));
    }
}

void TelnetStreamTest::escapedOutgoing() {
    // Only FF is doubled; its neighbour FE passes unchanged.
    QCOMPARE(Telnet::escaped(QByteArray("\x02\xff\x03\xfe", 4)).toHex(' '),
             QByteArray("02 ff ff 03 fe"));
    // The two FF of the payload become four, between the opening FF FA 2C and the closing FF F0,
    // whose own FF are not doubled.
    QCOMPARE(Telnet::subnegotiation(44, QByteArray("\x01\x00\x00\xff\xff", 5)).toHex(' '),
             QByteArray("ff fa 2c 01 00 00 ff ff ff ff ff f0"));
}

void TelnetStreamTest::addresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("RFC 2217 by address")
        << "rfc2217://192.168.1.20:7001" << true << "192.168.1.20" << 7001;
    QTest::newRow("raw by name, scheme in capitals")
        << "SOCKET://lab-server.local:2001" << false << "lab-server.local" << 2001;
    // The brackets keep the colons of the address apart from the one before the port and are not
    // part of the host. 65535 is the highest port allowed.
    QTest::newRow("IPv6 in brackets") << "rfc2217://[::1]:65535" << true << "::1" << 65535;
}

void TelnetStreamTest::addresses() {
    QFETCH(QString, text);
    QFETCH(bool, rfc2217);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<NetworkAddress> address = NetworkAddress::parse(text);
    // Ends the test when the text was refused, before the empty optional is dereferenced below.
    QVERIFY(address);
    QCOMPARE(address->kind == NetworkAddress::Kind::Rfc2217, rfc2217);
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
    // The text written from an address must read back as an equal address, also for the IPv6 host,
    // which is held without its brackets.
    QCOMPARE(NetworkAddress::parse(address->text()), address);
}

// The address is checked for its form before anything uses it: no user, path, options, shell
// characters or port out of range.
void TelnetStreamTest::malformedAddressesOnTheCommandLine_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("why");
    QTest::newRow("other scheme") << "telnet://10.0.0.1:23"
                                  << "speaks rfc2217:// and socket://";
    QTest::newRow("no port") << "rfc2217://10.0.0.1"
                             << "HOST:PORT";
    QTest::newRow("port zero") << "socket://10.0.0.1:0"
                               << "from 1 to 65535";
    // 70000 does not fit into 16 bits; cut down to them it would pass as port 4464, so the range
    // has to be checked on the full number.
    QTest::newRow("port too big") << "socket://10.0.0.1:70000"
                                  << "from 1 to 65535";
    QTest::newRow("shell characters") << "rfc2217://$(reboot):7001"
                                      << "HOST:PORT";
    QTest::newRow("a path behind") << "rfc2217://host:7001/dev/ttyS0"
                                   << "HOST:PORT";
    QTest::newRow("a user in front") << "rfc2217://me@host:7001"
                                     << "HOST:PORT";
    QTest::newRow("options") << "rfc2217://host:7001?ign_set_control"
                             << "HOST:PORT";
    // Brackets alone are not enough: what stands between them must be a valid IPv6 address, and
    // "zz" is not hexadecimal.
    QTest::newRow("IPv6 not an address") << "rfc2217://[zz::1]:7001"
                                         << "HOST:PORT";
}

void TelnetStreamTest::malformedAddressesOnTheCommandLine() {
    QFETCH(QString, device);
    QFETCH(QString, why);
    QStringList errors;
    // Errors are collected in the list instead of being thrown, so the result has to be checked
    // through it. One bad entry gives exactly one message, which quotes the refused text.
    const PortMap map = PortMap::build({QStringLiteral("COM2=") + device}, {}, &errors);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(why), qPrintable(errors.first()));
    QVERIFY2(errors.first().contains(device), qPrintable(errors.first()));
    // A refused address leaves its number without a device instead of keeping a half-read one.
    QVERIFY(!map.device(2));
}

QTEST_GUILESS_MAIN(TelnetStreamTest)
#include "tst_telnet_stream.moc"
