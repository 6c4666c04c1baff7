// Writes k7_tables.lua, the names and Status lines the Wireshark dissector k7.lua shows, from
// the console's own tables and its own status interpreter, so the two cannot drift apart.
//   k7dissectortables OUTPUT.lua
//
// The Status lines are what a console with nothing pending shows in its Status list, and where
// they differ, what it shows at the end of a dispense or capture: each status character is run
// through the interpreter alone, the other characters of the reply set to one that none of them
// defines. Where a character ends the interpretation early (a
// movement still running), the table says so, and the dissector shows no lines after it.
#include "config/baud_rate_change.h"
#include "console/console.h"
#include "console/console_internals.h"
#include "console/headless_prompts.h"
#include "forms/door_dialog_forms.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/qt_serial_port.h"
#include "operations/card_commands.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "status/status_codes.h"

#include <QCoreApplication>
#include <QMap>
#include <QSaveFile>
#include <QTextStream>

#include <optional>

namespace {

using namespace k7;

// One status reply as the console interprets it: "AP" with its four characters, "RF" with its
// three.
struct ReplyLayout {
    QString command;
    QStringList fields;
};

const QList<ReplyLayout>& replyLayouts() {
    static const QList<ReplyLayout> layouts = {
        {QStringLiteral("AP"),
         {QStringLiteral("alarm"), QStringLiteral("operation"), QStringLiteral("stacker"),
          QStringLiteral("position")}},
        {QStringLiteral("RF"),
         {QStringLiteral("operation"), QStringLiteral("stacker"), QStringLiteral("position")}},
    };
    return layouts;
}

// Every character a status position may carry on the line: printable ASCII.
QStringList statusCharacters() {
    QStringList characters;
    for (char c = 0x20; c < 0x7F; ++c) {
        characters.append(QString(QLatin1Char(c)));
    }
    return characters;
}

// What the console waits for when the reply comes: nothing, or the end of an accepted dispense
// or capture.
enum class Pending { Nothing, Dispense, Capture };

// The Status list of a fresh console after one reply.
QStringList consoleStatusLines(const QString& command, const QString& codes,
                               Pending pending = Pending::Nothing) {
    QtSerialPort port;
    SystemClock clock;
    QtTimerFactory timers;
    HeadlessPrompts prompts;
    Console console(ConsoleSeams{port, clock, timers, prompts});
    ConsoleInternals(console).state().DispensePending = pending == Pending::Dispense;
    ConsoleInternals(console).state().CapturePending = pending == Pending::Capture;
    StatusCodes& interpreter = console.statusCodes();
    if (command == QLatin1String("AP")) {
        interpreter.AP_Status_ProcessK7(codes.mid(0, 1), codes.mid(1, 1), codes.mid(2, 1),
                                        codes.mid(3, 1));
    } else {
        interpreter.RF_Status_ProcessK7(codes.mid(0, 1), codes.mid(1, 1), codes.mid(2, 1));
    }
    return console.mainForm().items(FakamainControls::ListK71);
}

// A character that no position of either reply defines: a reply of nothing else shows nothing.
std::optional<QString> neutralCharacter() {
    for (const QString& c : statusCharacters()) {
        bool silent = true;
        for (const ReplyLayout& layout : replyLayouts()) {
            if (!consoleStatusLines(layout.command, c.repeated(layout.fields.size())).isEmpty()) {
                silent = false;
            }
        }
        if (silent) {
            return c;
        }
    }
    return std::nullopt;
}

QString luaString(const QString& text) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            quoted += QLatin1Char('\\');
            quoted += c;
        } else if (u >= 0x20 && u < 0x7F) {
            quoted += c;
        } else {
            // Lua strings are bytes: anything else goes as its UTF-8 bytes in decimal escapes.
            for (const char byte : QString(c).toUtf8()) {
                quoted +=
                    QStringLiteral("\\%1").arg(static_cast<quint8>(byte), 3, 10, QLatin1Char('0'));
            }
        }
    }
    return quoted + QLatin1Char('"');
}

// A Lua table of one-character or longer keys to texts, keys in order.
void writeTextTable(QTextStream& out, const QString& name, const QMap<QString, QString>& rows) {
    out << "    " << name << " = {\n";
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        out << "        [" << luaString(it.key()) << "] = " << luaString(it.value()) << ",\n";
    }
    out << "    },\n";
}

// "Dispense" of "Dispense(DC)".
QString captionName(const QString& caption) {
    const qsizetype open = caption.indexOf(QLatin1Char('('));
    return (open < 0 ? caption : caption.left(open)).trimmed();
}

// A control of the main window as the window shows it when it is loaded.
const ControlState& initialState(const QString& name) {
    static const ControlState none;
    for (const auto& [control, state] : FakamainForm::initialControls()) {
        if (control == name) {
            return state;
        }
    }
    return none;
}

QMap<QString, QString> commandNames() {
    const auto name = [](const QString& button) { return captionName(initialState(button).text); };
    // The buttons and what each sends. "Door Set(NI)" sends "IN".
    namespace fm = FakamainControls;
    return {
        {QStringLiteral("DC"), name(fm::FakaK7)},   {QStringLiteral("FC"), name(fm::FCK7)},
        {QStringLiteral("CP"), name(fm::ShoukaK7)}, {QStringLiteral("RF"), name(fm::RFK7)},
        {QStringLiteral("AP"), name(fm::APK7)},     {QStringLiteral("SI"), name(fm::SIK7)},
        {QStringLiteral("IN"), name(fm::INK7)},     {QStringLiteral("CS"), name(fm::CSK7)},
        {QStringLiteral("RS"), name(fm::RSK7)},
    };
}

QMap<QString, QString> dispenseTargets() {
    QMap<QString, QString> targets;
    for (const QString& item : initialState(FakamainControls::QuelmK7FcAdd).items) {
        if (const auto position = CardCommands::lookUpPosition(item)) {
            targets.insert(QString(QLatin1Char(position->digit)), item);
        }
    }
    return targets;
}

QMap<QString, QString> baudRates() {
    QMap<QString, QString> rates;
    for (const QString& rate : initialState(FakamainControls::cmbBautK7).items) {
        const QString command = BaudRateChange::commandFor(rate);
        if (!command.isEmpty()) {
            rates.insert(command.mid(2), rate);
        }
    }
    return rates;
}

QMap<QString, QString> doorModes() {
    QMap<QString, QString> modes;
    for (int byte = 0; byte < 256; ++byte) {
        const QString meaning = DoorModes::meaning(static_cast<quint8>(byte));
        if (!meaning.isEmpty()) {
            modes.insert(QString(QLatin1Char(static_cast<char>(byte))), meaning);
        }
    }
    return modes;
}

void writeReplyLayout(QTextStream& out, const ReplyLayout& layout, const QString& neutral) {
    const qsizetype count = layout.fields.size();
    const auto codesWith = [&](qsizetype field, const QString& c) {
        QString codes = neutral.repeated(count);
        codes.replace(field, 1, c);
        return codes;
    };
    // Per position, the lines of each character that shows any, and where they differ, the
    // lines at the end of an accepted dispense or capture.
    QList<QMap<QString, QStringList>> linesByField;
    QList<QMap<QString, QStringList>> afterDispense;
    QList<QMap<QString, QStringList>> afterCapture;
    for (qsizetype field = 0; field < count; ++field) {
        QMap<QString, QStringList> lines;
        QMap<QString, QStringList> dispensed;
        QMap<QString, QStringList> captured;
        for (const QString& c : statusCharacters()) {
            const QString codes = codesWith(field, c);
            const QStringList shown = consoleStatusLines(layout.command, codes);
            if (!shown.isEmpty()) {
                lines.insert(c, shown);
            }
            const QStringList whenDispensed =
                consoleStatusLines(layout.command, codes, Pending::Dispense);
            if (whenDispensed != shown) {
                dispensed.insert(c, whenDispensed);
            }
            const QStringList whenCaptured =
                consoleStatusLines(layout.command, codes, Pending::Capture);
            if (whenCaptured != shown) {
                captured.insert(c, whenCaptured);
            }
        }
        linesByField.append(lines);
        afterDispense.append(dispensed);
        afterCapture.append(captured);
    }
    // A character ends the interpretation when no later position shows its lines after it.
    QList<QStringList> endsByField;
    for (qsizetype field = 0; field < count; ++field) {
        QStringList ends;
        for (const QString& c : statusCharacters()) {
            QString codes = codesWith(field, c);
            QStringList later;
            for (qsizetype next = field + 1; next < count; ++next) {
                if (!linesByField.at(next).isEmpty()) {
                    codes.replace(next, 1, linesByField.at(next).firstKey());
                    later += linesByField.at(next).first();
                }
            }
            if (later.isEmpty()) {
                continue;
            }
            const QStringList shown = consoleStatusLines(layout.command, codes);
            if (shown == linesByField.at(field).value(c)) {
                ends.append(c);
            }
        }
        endsByField.append(ends);
    }

    out << "        " << layout.command << " = {\n";
    out << "            fields = {";
    for (const QString& name : layout.fields) {
        out << " " << luaString(name) << ",";
    }
    out << " },\n";
    const auto writeLines = [&out](const QString& indent, const QString& name,
                                   const QMap<QString, QStringList>& lines) {
        out << indent << name << " = {\n";
        for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
            out << indent << "    [" << luaString(it.key()) << "] = {";
            for (const QString& line : it.value()) {
                out << " " << luaString(line) << ",";
            }
            out << " },\n";
        }
        out << indent << "},\n";
    };
    for (qsizetype field = 0; field < count; ++field) {
        writeLines(QStringLiteral("            "), layout.fields.at(field), linesByField.at(field));
    }
    for (const auto& [name, byField] : {std::pair{QStringLiteral("after_dispense"), afterDispense},
                                        std::pair{QStringLiteral("after_capture"), afterCapture}}) {
        out << "            " << name << " = {\n";
        for (qsizetype field = 0; field < count; ++field) {
            if (!byField.at(field).isEmpty()) {
                writeLines(QStringLiteral("                "), layout.fields.at(field),
                           byField.at(field));
            }
        }
        out << "            },\n";
    }
    out << "            ends = {\n";
    for (qsizetype field = 0; field < count; ++field) {
        if (endsByField.at(field).isEmpty()) {
            continue;
        }
        out << "                " << layout.fields.at(field) << " = {";
        for (const QString& c : endsByField.at(field)) {
            out << " [" << luaString(c) << "] = true,";
        }
        out << " },\n";
    }
    out << "            },\n";
    out << "        },\n";
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: k7dissectortables OUTPUT.lua" << Qt::endl;
        return 2;
    }
    const std::optional<QString> neutral = neutralCharacter();
    if (!neutral) {
        QTextStream(stderr) << "k7dissectortables: every status character shows a line" << Qt::endl;
        return 1;
    }

    // The whole text first: the file is written only once the console has answered for every
    // character, and replaced whole.
    QString text;
    QTextStream out(&text);
    out << "-- The K7 dissector's names and Status lines, written at build time by\n"
           "-- k7dissectortables from the console's own tables and status interpreter.\n"
           "-- Do not edit: the build writes it again.\n"
           "--\n"
           "-- status.<reply>.<field>[character]: the Status lines a console with nothing\n"
           "-- pending shows for that character alone; a character not listed shows none.\n"
           "-- status.<reply>.ends.<field>[character]: no later character is interpreted.\n"
           "-- status.<reply>.after_dispense.<field>[character], after_capture: the lines\n"
           "-- instead, at the end of an accepted dispense or capture, where they differ.\n"
           "return {\n";
    writeTextTable(out, QStringLiteral("commands"), commandNames());
    writeTextTable(out, QStringLiteral("fc_targets"), dispenseTargets());
    writeTextTable(out, QStringLiteral("baud_rates"), baudRates());
    writeTextTable(out, QStringLiteral("door_modes"), doorModes());
    out << "    status = {\n";
    for (const ReplyLayout& layout : replyLayouts()) {
        writeReplyLayout(out, layout, *neutral);
    }
    out << "    },\n"
           "}\n";
    out.flush();
    QSaveFile file(args.at(1));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        QTextStream(stderr) << "k7dissectortables: cannot write " << args.at(1) << ": "
                            << file.errorString() << Qt::endl;
        return 1;
    }
    return 0;
}
