// The Wireshark dissector k7.lua, read by tshark itself: its tables against the console's own
// names and status interpreter, and its decoding of a line capture written here as the capture
// writers write one.

#include "config/baud_rate_change.h"
#include "forms/door_dialog_forms.h"
#include "operations/card_commands.h"
#include "status/status_codes.h"
#include "support/handler_bench.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace k7;
using namespace k7::testing;

namespace {

const QString kDissectorDir = QStringLiteral(K7_DISSECTOR_DIR);

// A pcapng file as the capture writers write it: little-endian blocks, one section per session
// with its interface, LinkType 147 and microsecond timestamps.
class PcapngWriter {
public:
    static constexpr quint32 kInbound = 1;
    static constexpr quint32 kOutbound = 2;

    void section(const QString& application, const QString& port, const QString& description) {
        QByteArray body;
        append32(body, 0x1A2B3C4D);  // byte-order magic
        append16(body, 1);
        append16(body, 0);
        append32(body, 0xFFFFFFFF);  // section length not given
        append32(body, 0xFFFFFFFF);
        body += option(4, application.toUtf8()) + option(0, {});
        block(0x0A0D0D0A, body);

        QByteArray interface;
        append16(interface, 147);  // LINKTYPE_USER0
        append16(interface, 0);
        append32(interface, 0);  // SnapLen: no limit
        interface += option(2, port.toUtf8()) + option(3, description.toUtf8()) +
                     option(9, QByteArray(1, 6)) + option(0, {});
        block(1, interface);
    }

    void packet(qint64 micros, const QByteArray& data, quint32 direction) {
        QByteArray flags;
        append32(flags, direction);
        enhancedPacket(micros, data, option(2, flags) + option(0, {}));
    }

    void event(qint64 micros, const QString& text) {
        enhancedPacket(micros, {}, option(1, text.toUtf8()) + option(0, {}));
    }

    bool save(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes_) == bytes_.size();
    }

private:
    static void append16(QByteArray& out, quint16 value) {
        out.append(static_cast<char>(value & 0xFF));
        out.append(static_cast<char>(value >> 8));
    }
    static void append32(QByteArray& out, quint32 value) {
        append16(out, static_cast<quint16>(value & 0xFFFF));
        append16(out, static_cast<quint16>(value >> 16));
    }
    static QByteArray padded(QByteArray value) {
        while (value.size() % 4 != 0) {
            value.append('\0');
        }
        return value;
    }
    static QByteArray option(quint16 code, const QByteArray& value) {
        QByteArray out;
        append16(out, code);
        append16(out, static_cast<quint16>(value.size()));
        return out + padded(value);
    }
    void block(quint32 type, const QByteArray& body) {
        const auto length = static_cast<quint32>(12 + body.size());
        append32(bytes_, type);
        append32(bytes_, length);
        bytes_ += body;
        append32(bytes_, length);
    }
    void enhancedPacket(qint64 micros, const QByteArray& data, const QByteArray& options) {
        QByteArray body;
        append32(body, 0);  // interface
        append32(body, static_cast<quint32>(static_cast<quint64>(micros) >> 32));
        append32(body, static_cast<quint32>(static_cast<quint64>(micros) & 0xFFFFFFFF));
        append32(body, static_cast<quint32>(data.size()));
        append32(body, static_cast<quint32>(data.size()));
        block(6, body + padded(data) + options);
    }

    QByteArray bytes_;
};

// A frame as the console and the dispenser send it: STX, text, ETX and the block check, the
// XOR of all three; a wrong one when asked.
QByteArray frame(const QByteArray& text, bool wrongCheck = false) {
    char check = 0x02 ^ 0x03;
    for (const char c : text) {
        check = static_cast<char>(check ^ c);
    }
    if (wrongCheck) {
        check = static_cast<char>(check ^ 0x55);
    }
    return QByteArray(1, 0x02) + text + QByteArray(1, 0x03) + QByteArray(1, check);
}

struct Tshark {
    int exitCode = -1;
    QString output;
    QString errors;
};

// The dissector's tables as tshark's Lua reads them: one line a row, fields split by tabs.
struct DissectorTables {
    QMap<QString, QMap<QString, QString>> names;  // "command", "fc_target", ... -> key -> text
    QMap<QString, QStringList> fields;            // "AP" -> alarm, operation, ...
    // "" (nothing pending), "after_dispense", "after_capture" -> reply -> field -> character ->
    // Status lines; the latter two only where they differ from the first
    QMap<QString, QMap<QString, QMap<QString, QMap<QString, QStringList>>>> lines;
    QMap<QString, QMap<QString, QSet<QString>>> ends;  // reply -> field -> characters

    // The Status lines the dissector gives for a whole reply, with nothing pending or at the end
    // of a dispense or capture.
    QStringList linesFor(const QString& reply, const QString& codes,
                         const QString& pending = {}) const {
        QStringList shown;
        const QStringList order = fields.value(reply);
        for (qsizetype i = 0; i < order.size(); ++i) {
            const QString c = codes.mid(i, 1);
            const QMap<QString, QStringList> instead =
                lines.value(pending).value(reply).value(order.at(i));
            shown += instead.contains(c) ? instead.value(c)
                                         : lines.value({}).value(reply).value(order.at(i)).value(c);
            if (ends.value(reply).value(order.at(i)).contains(c)) {
                break;
            }
        }
        return shown;
    }
};

// Prints every table of k7_tables.lua as "k7table" lines, from tshark's own Lua.
const char* const kTableDump = R"lua(
local t = dofile(os.getenv("K7_TABLES"))
local function keys(tab)
    local list = {}
    for k in pairs(tab) do list[#list + 1] = k end
    table.sort(list)
    return list
end
local function row(...) print(table.concat({ "k7table", ... }, "\t")) end
for _, name in ipairs({ "commands", "fc_targets", "baud_rates", "door_modes" }) do
    for _, k in ipairs(keys(t[name])) do row(name, k, t[name][k]) end
end
for _, reply in ipairs(keys(t.status)) do
    local layout = t.status[reply]
    row("fields", reply, table.concat(layout.fields, ","))
    for _, field in ipairs(layout.fields) do
        for _, c in ipairs(keys(layout[field])) do
            for _, line in ipairs(layout[field][c]) do row("line", reply, field, c, line) end
        end
        for _, c in ipairs(keys(layout.ends[field] or {})) do row("ends", reply, field, c) end
        for _, pending in ipairs({ "after_dispense", "after_capture" }) do
            local instead = layout[pending][field] or {}
            for _, c in ipairs(keys(instead)) do
                for _, line in ipairs(instead[c]) do row(pending, reply, field, c, line) end
            end
        end
    end
end
)lua";

// The Status list of a console after one reply, with nothing pending or at the end of an
// accepted dispense or capture.
QStringList consoleLines(const QString& reply, const QString& codes, const QString& pending = {}) {
    HandlerBench bench;
    StatusCodes interpreter(bench.context(), bench.entries, bench.entries);
    bench.state.DispensePending = pending == QLatin1String("after_dispense");
    bench.state.CapturePending = pending == QLatin1String("after_capture");
    const auto code = [&codes](int i) { return codes.mid(i, 1); };
    if (reply == QLatin1String("AP")) {
        interpreter.AP_Status_ProcessK7(code(0), code(1), code(2), code(3));
    } else {
        interpreter.RF_Status_ProcessK7(code(0), code(1), code(2));
    }
    return bench.lines();
}

// Every printable character.
QStringList printable() {
    QStringList characters;
    for (char c = 0x20; c < 0x7F; ++c) {
        characters.append(QString(QLatin1Char(c)));
    }
    return characters;
}

constexpr qint64 kStart = 1'700'000'000'000'000;  // microseconds since the Unix epoch

}  // namespace

class DissectorTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void statusLinesFollowTheConsole_data();
    void statusLinesFollowTheConsole();
    void namesFollowTheConsole();
    void decodesACapture_data();
    void decodesACapture();
    void filters_data();
    void filters();
    void wrongBlockCheckIsAnExpertError();
    void loadsFromThePersonalPluginFolder();
    void aSecondCopyStandsAside();

private:
    Tshark tshark(const QStringList& arguments, const QProcessEnvironment& extra = {});
    QStringList withDissector(const QStringList& arguments) const;
    void writeCapture();

    QString tshark_;
    QTemporaryDir dir_;
    QString capture_;
    DissectorTables tables_;
};

void DissectorTest::initTestCase() {
    tshark_ = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark_.isEmpty()) {
        QSKIP("tshark is not installed (Debian package tshark)");
    }
    QVERIFY(dir_.isValid());
    // A home of its own: no personal preferences or plugins of whoever runs the test.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("home")));
    writeCapture();

    const QString dump = dir_.filePath(QStringLiteral("dump.lua"));
    QFile script(dump);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kTableDump);
    script.close();
    QProcessEnvironment env;
    env.insert(QStringLiteral("K7_TABLES"), kDissectorDir + QStringLiteral("/k7_tables.lua"));
    const Tshark run = tshark({QStringLiteral("-G"), QStringLiteral("fields"), QStringLiteral("-X"),
                               QStringLiteral("lua_script:") + dump},
                              env);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    for (const QString& line : run.output.split(u'\n')) {
        const QStringList cells = line.split(u'\t');
        if (cells.value(0) != QLatin1String("k7table")) {
            continue;
        }
        const QString& kind = cells.value(1);
        if (kind == QLatin1String("fields")) {
            tables_.fields.insert(cells.value(2), cells.value(3).split(u','));
        } else if (kind == QLatin1String("line")) {
            tables_.lines[{}][cells.value(2)][cells.value(3)][cells.value(4)].append(
                cells.value(5));
        } else if (kind.startsWith(QLatin1String("after_"))) {
            tables_.lines[kind][cells.value(2)][cells.value(3)][cells.value(4)].append(
                cells.value(5));
        } else if (kind == QLatin1String("ends")) {
            tables_.ends[cells.value(2)][cells.value(3)].insert(cells.value(4));
        } else {
            tables_.names[kind].insert(cells.value(2), cells.value(3));
        }
    }
    QVERIFY2(!tables_.fields.isEmpty(), qPrintable(run.errors));
}

Tshark DissectorTest::tshark(const QStringList& arguments, const QProcessEnvironment& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    for (const QString& key : extra.keys()) {
        env.insert(key, extra.value(key));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(tshark_, arguments);
    Tshark result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        result.errors = QStringLiteral("tshark did not finish: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QStringList DissectorTest::withDissector(const QStringList& arguments) const {
    return QStringList{QStringLiteral("-X"),
                       QStringLiteral("lua_script:") + kDissectorDir + QStringLiteral("/k7.lua"),
                       QStringLiteral("-r"), capture_} +
           arguments;
}

// Two sessions, as the console writes them: a dispense, a dispense to a target answered with
// NAK, an "Ad. Status" with its reply, a frame with a wrong block check, a reply in two reads;
// then after reopening, a Reset whose ACK came in one read with a reply, a baud rate, the door
// mode read and set, a reply with a byte too many, and one whose block check came alone.
void DissectorTest::writeCapture() {
    PcapngWriter w;
    const quint32 out = PcapngWriter::kOutbound;
    const quint32 in = PcapngWriter::kInbound;
    w.section(QStringLiteral("k7console 0.1"), QStringLiteral("COM1"),
              QStringLiteral("/dev/ttyUSB0 9600n81"));
    w.event(kStart, QStringLiteral("opened /dev/ttyUSB0 at 9600n81"));  // 1
    w.packet(kStart + 1000, frame("DC"), out);                          // 2
    w.packet(kStart + 2200, QByteArray(1, 0x06), in);                   // 3
    w.packet(kStart + 3000, frame("FC7"), out);                         // 4
    w.packet(kStart + 4500, QByteArray(1, 0x15), in);                   // 5
    w.packet(kStart + 5000, frame("AP"), out);                          // 6
    w.packet(kStart + 5800, QByteArray(1, 0x06), in);                   // 7
    w.packet(kStart + 6000, QByteArray(1, 0x05), out);                  // 8
    w.packet(kStart + 9000, frame("SF0001"), in);                       // 9
    w.packet(kStart + 10000, frame("RF", true), out);                   // 10
    const QByteArray split = frame("SF0841");
    w.packet(kStart + 11000, split.left(3), in);        // 11
    w.packet(kStart + 11500, split.mid(3), in);         // 12
    w.event(kStart + 12000, QStringLiteral("closed"));  // 13
    w.section(QStringLiteral("k7console 0.1"), QStringLiteral("COM1"),
              QStringLiteral("/dev/ttyUSB0 9600n81"));
    w.event(kStart + 20000, QStringLiteral("opened /dev/ttyUSB0 at 9600n81"));  // 14
    w.packet(kStart + 20500, QByteArray(1, 0x06), in);                          // 15
    w.packet(kStart + 21000, frame("RS"), out);                                 // 16
    w.packet(kStart + 23000, QByteArray(1, 0x06) + frame("SF011"), in);         // 17
    w.packet(kStart + 24000, frame("CS4"), out);                                // 18
    w.packet(kStart + 25000, frame("SI"), out);                                 // 19
    w.packet(kStart + 26000, frame("SI1"), in);                                 // 20
    w.packet(kStart + 27000, frame("IN0"), out);                                // 21
    w.packet(kStart + 28000, frame("SF000") + QByteArray(1, '\0'), in);         // 22
    // The block check of this reply is 0x15, a NAK when it comes alone.
    const QByteArray nakCheck = frame("SF0001");
    w.packet(kStart + 29000, nakCheck.chopped(1), in);  // 23
    w.packet(kStart + 29100, nakCheck.right(1), in);    // 24
    capture_ = dir_.filePath(QStringLiteral("line.pcapng"));
    QVERIFY(w.save(capture_));
}

// Each character of each reply position alone, then every combination of the characters that
// show something: the dissector gives what the console's Status list shows, with nothing
// pending and at the end of an accepted dispense or capture.
void DissectorTest::statusLinesFollowTheConsole_data() {
    QTest::addColumn<QString>("pending");
    QTest::newRow("nothing pending") << QString();
    QTest::newRow("at the end of a dispense") << QStringLiteral("after_dispense");
    QTest::newRow("at the end of a capture") << QStringLiteral("after_capture");
}

void DissectorTest::statusLinesFollowTheConsole() {
    QFETCH(QString, pending);
    const QString neutral = QStringLiteral("5");  // no position defines it
    for (auto layout = tables_.fields.cbegin(); layout != tables_.fields.cend(); ++layout) {
        const QString& reply = layout.key();
        const qsizetype count = layout.value().size();
        QCOMPARE(count, reply == QLatin1String("AP") ? 4 : 3);
        const auto check = [&](const QString& codes) {
            const QStringList shown = tables_.linesFor(reply, codes, pending);
            const QStringList console = consoleLines(reply, codes, pending);
            QVERIFY2(shown == console,
                     qPrintable(QStringLiteral("%1 %2: %3, the console: %4")
                                    .arg(reply, codes, shown.join(u';'), console.join(u';'))));
        };
        QList<QStringList> interesting(count, QStringList{neutral});
        for (qsizetype field = 0; field < count; ++field) {
            for (const QString& c : printable()) {
                QString codes = neutral.repeated(count);
                codes.replace(field, 1, c);
                check(codes);
                if (QTest::currentTestFailed()) {
                    return;
                }
                if (!consoleLines(reply, codes, pending).isEmpty()) {
                    interesting[field].append(c);
                }
            }
        }
        std::function<void(qsizetype, QString)> combine = [&](qsizetype field, QString codes) {
            if (field == count) {
                check(codes);
                return;
            }
            for (const QString& c : interesting.at(field)) {
                combine(field + 1, codes + c);
                if (QTest::currentTestFailed()) {
                    return;
                }
            }
        };
        combine(0, QString());
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    // The early end of a running movement, and the success at the end of one, are among them.
    QVERIFY(tables_.ends.value(QStringLiteral("AP"))
                .value(QStringLiteral("operation"))
                .contains(QStringLiteral("8")));
    if (!pending.isEmpty()) {
        QVERIFY(!tables_.lines.value(pending).value(QStringLiteral("AP")).isEmpty());
    }
}

void DissectorTest::namesFollowTheConsole() {
    const QMap<QString, QString> commands = tables_.names.value(QStringLiteral("commands"));
    // The buttons' captions, "Ad. Status(AP)" and so on; "Door Set(NI)" sends IN.
    const QMap<QString, QString> captions = {
        {"AP", "Ad. Status"}, {"CP", "Capture"},  {"CS", "Change Baud Rate"},
        {"DC", "Dispense"},   {"FC", "Dispense"}, {"IN", "Door Set"},
        {"RF", "Status"},     {"RS", "Reset"},    {"SI", "Door Status"},
    };
    QCOMPARE(commands, captions);

    const QMap<QString, QString> targets = tables_.names.value(QStringLiteral("fc_targets"));
    QCOMPARE(targets.size(), 7);
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        const auto position = CardCommands::lookUpPosition(it.value());
        QVERIFY2(position.has_value(), qPrintable(it.value()));
        QCOMPARE(QString(QLatin1Char(position->digit)), it.key());
    }
    const QMap<QString, QString> rates = tables_.names.value(QStringLiteral("baud_rates"));
    QCOMPARE(rates.size(), 6);
    for (auto it = rates.cbegin(); it != rates.cend(); ++it) {
        QCOMPARE(BaudRateChange::commandFor(it.value()), QStringLiteral("CS") + it.key());
    }
    const QMap<QString, QString> modes = tables_.names.value(QStringLiteral("door_modes"));
    QCOMPARE(modes.size(), 3);
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        QCOMPARE(DoorModes::meaning(static_cast<quint8>(it.key().at(0).unicode())), it.value());
    }
}

// Once through, as tshark reads; and twice, as Wireshark's window does, which dissects every
// packet again whenever it is shown: what the first pass learnt across packets must hold.
void DissectorTest::decodesACapture_data() {
    QTest::addColumn<QStringList>("passes");
    QTest::newRow("one pass") << QStringList{};
    QTest::newRow("two passes") << QStringList{QStringLiteral("-2")};
}

void DissectorTest::decodesACapture() {
    QFETCH(QStringList, passes);
    const Tshark run = tshark(withDissector(
        passes + QStringList{QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                             QStringLiteral("k7.type"), QStringLiteral("-e"),
                             QStringLiteral("k7.command"), QStringLiteral("-e"),
                             QStringLiteral("k7.bcc_ok"), QStringLiteral("-e"),
                             QStringLiteral("k7.status.operation"), QStringLiteral("-e"),
                             QStringLiteral("k7.ack_delay"), QStringLiteral("-e"),
                             QStringLiteral("_ws.col.Info")}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(!run.errors.contains(QStringLiteral("Lua")), qPrintable(run.errors));
    const QStringList expected = {
        "event\t\t\t\t\topened /dev/ttyUSB0 at 9600n81",
        "command\tDC\t1\t\t\tDC (Dispense) →",
        "ack\t\t\t\t0.0012\tACK 1.2 ms",
        "command\tFC\t1\t\t\tFC7 (Dispense: Stop at Sensor 1) →",
        "nak\t\t\t\t0.0015\tNAK 1.5 ms",
        "command\tAP\t1\t\t\tAP (Ad. Status) →",
        "ack\t\t\t\t0.0008\tACK 0.8 ms",
        "enq\t\t\t\t\tENQ",
        "reply\t\t1\t0\t\tAP reply: 0 0 0 1 — Card Stopped at the Door",
        "command\tRF\t0\t\t\tRF (Status) → [wrong block check]",
        "fragment\t\t\t\t\tfirst part of a frame",
        // The movement is still running: the stacker and the position wait for its end.
        "reply\t\t1\t8\t\tAP reply: 0 8 4 1 — Card Is Dispensing",
        "event\t\t\t\t\tclosed",
        "event\t\t\t\t\topened /dev/ttyUSB0 at 9600n81",
        // Nothing sent since the port opened: the ACK answers no frame.
        "ack\t\t\t\t\tACK",
        "command\tRS\t1\t\t\tRS (Reset) →",
        "ack,reply\t\t1\t0\t0.002\tACK 2.0 ms, RF reply: 0 1 1 — Stacker Is Pre-empty; Card "
        "Stopped at the Door",
        "command\tCS\t1\t\t\tCS4 (Change Baud Rate: 19200) →",
        // "SI" is the command; the reply has a mode after it.
        "command\tSI\t1\t\t\tSI (Door Status) →",
        "reply\t\t1\t\t\tSI reply: 1 — Allow the card in and move card to Error Card Bin",
        "command\tIN\t1\t\t\tIN0 (Door Set: Prohibit the card in) →",
        "reply,unknown\t\t1\t0\t\tRF reply: 0 0 0, 0x00",
        "fragment\t\t\t\t\tfirst part of a frame",
        "reply\t\t1\t0\t\tAP reply: 0 0 0 1 — Card Stopped at the Door",
    };
    const QStringList rows = run.output.split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(rows.size(), expected.size()); ++i) {
        QCOMPARE(rows.value(i), expected.value(i));
    }
}

void DissectorTest::filters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("packets");
    QTest::newRow("a command") << R"(k7.command == "DC")"
                               << "2";
    QTest::newRow("wrong block check") << "k7.bcc_ok == 0"
                                       << "10";
    QTest::newRow("a status field") << R"(k7.status.operation == "8")"
                                    << "12";
    QTest::newRow("a Status line") << R"(k7.status.line == "Stacker Is Pre-empty")"
                                   << "17";
    QTest::newRow("slow answers") << "k7.ack_delay > 0.001"
                                  << "3,5,17";
    QTest::newRow("NAKs") << R"(k7.type == "nak")"
                          << "5";
}

void DissectorTest::filters() {
    QFETCH(QString, filter);
    QFETCH(QString, packets);
    const Tshark run = tshark(
        withDissector({QStringLiteral("-Y"), filter, QStringLiteral("-T"), QStringLiteral("fields"),
                       QStringLiteral("-e"), QStringLiteral("frame.number")}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.output.split(u'\n', Qt::SkipEmptyParts).join(u','), packets);
}

void DissectorTest::wrongBlockCheckIsAnExpertError() {
    const Tshark run = tshark(
        withDissector({QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("expert")}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const qsizetype errors = run.output.indexOf(QStringLiteral("Errors (1)"));
    QVERIFY2(errors >= 0, qPrintable(run.output));
    // RF's check is 0x15; the frame carried 0x15 ^ 0x55.
    const QString line = run.output.mid(errors).section(QStringLiteral("\n\n"), 0, 0);
    QVERIFY2(line.contains(QStringLiteral("Checksum")) && line.contains(QStringLiteral("K7")) &&
                 line.contains(QStringLiteral("Wrong block check 0x40, should be 0x15")),
             qPrintable(run.output));
}

// Installed for one user as the README says: both files in the personal Lua plugin folder.
void DissectorTest::loadsFromThePersonalPluginFolder() {
    const QString plugins = dir_.filePath(QStringLiteral("home/.local/lib/wireshark/plugins"));
    QVERIFY(QDir().mkpath(plugins));
    for (const QString& name : {QStringLiteral("k7.lua"), QStringLiteral("k7_tables.lua")}) {
        QVERIFY(QFile::copy(kDissectorDir + u'/' + name, plugins + u'/' + name));
    }
    const Tshark run = tshark({QStringLiteral("-r"), capture_, QStringLiteral("-Y"),
                               QStringLiteral("k7.command == \"FC\""), QStringLiteral("-T"),
                               QStringLiteral("fields"), QStringLiteral("-e"),
                               QStringLiteral("k7.parameter_meaning")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(run.output.trimmed(), QStringLiteral("Stop at Sensor 1"));

    // The README's command for a machine without a screen still prints the bytes of each
    // packet, and nothing for an event.
    const Tshark bytes = tshark(
        {QStringLiteral("-r"), capture_, QStringLiteral("-T"), QStringLiteral("fields"),
         QStringLiteral("-e"), QStringLiteral("frame.packet_flags_direction"), QStringLiteral("-e"),
         QStringLiteral("frame.comment"), QStringLiteral("-e"), QStringLiteral("data.data")});
    QVERIFY2(bytes.exitCode == 0, qPrintable(bytes.errors));
    const QStringList lines = bytes.output.split(u'\n');
    QCOMPARE(lines.value(0), QStringLiteral("\topened /dev/ttyUSB0 at 9600n81\t"));
    QCOMPARE(lines.value(1),
             QStringLiteral("0x00000002\t\t") + QString::fromLatin1(frame("DC").toHex()));
    QCOMPARE(lines.value(2), QStringLiteral("0x00000001\t\t06"));
}

// With a copy installed already, the one given with -X says it stands aside and tshark still
// decodes with the first.
void DissectorTest::aSecondCopyStandsAside() {
    const QString plugins = dir_.filePath(QStringLiteral("home/.local/lib/wireshark/plugins"));
    QVERIFY(QFileInfo::exists(plugins + QStringLiteral("/k7.lua")));
    const Tshark run = tshark(withDissector(
        {QStringLiteral("-Y"), QStringLiteral("k7.bcc_ok == 0"), QStringLiteral("-T"),
         QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.number")}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("registered already")), qPrintable(run.errors));
    QCOMPARE(run.output.trimmed(), QStringLiteral("10"));
}

QTEST_GUILESS_MAIN(DissectorTest)
#include "tst_dissector.moc"
