// k7sim: the simulated K7 dispenser on a pseudo-terminal.

#include "link/frame.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "sim/dispenser_model.h"
#include "sim/pty_server.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTime>

#include <unistd.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) {
    stopRequested = 1;
}

void say(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Standard output belongs to the device path, the trace and the notices; what went wrong goes
// to standard error.
void complain(const QString& line) {
    std::fprintf(stderr, "k7sim: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString stamp() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString hexText(const QByteArray& bytes) {
    QStringList parts;
    for (const char byte : bytes) {
        parts.append(k7::hexByteText(static_cast<quint8>(byte)));
    }
    return parts.join(QLatin1Char(' '));
}

const char* const kDescription = R"(The simulated K7 card dispenser on a pseudo-terminal.

Prints the device path on its first line; open it as a serial port (9600n81 unless --baud
says otherwise) and talk to the dispenser. Ends on Ctrl-C or SIGTERM. Reads control
commands on its standard input, one a line:
  status                      the dispenser's state, its counts and the faults that are on
  fault NAME [on|off|N]       switch a fault (fail-every and jam take a number)
  clear                       all faults off
  cards N, bin N              refill the stacker, empty or fill the error-card bin
  unplug, plug                take the dispenser off the line and put it back

Where a dispense puts the card, and the position code the dispenser then reports (the
console draws the card at that place), and in brackets the code with the stacker empty:
  FC1        Stop at Sensor 3: position code 4 (C)
  FC6        Stop at Sensor 2: position code 6 (E)
  FC2        Leave Sensor 3: position code 2 (A)
  FC7        Stop at Sensor 1: position code 3 (B)
  FC3        Leave Sensor 2: position code 1 (9), drawn in the door
  FC4 or DC  To the Door: position code 1 (9)
  FC0        Out: position code 0 (8), the card gone

While a card moves the operation code is 8 (dispense) or 4 (capture), then 0 when
done, 2 for a failed dispense, 1 for a failed capture. Stacker code 0 above the
pre-empty point, 1 at or below it; 2 or 3 a jam, 4 overlapped cards (until RS).
Alarm code 1 error-card bin full, 2 dispenser error.
A dispense with a card already in the path moves that card on instead of feeding a
new one. CP draws the card from anywhere in the path into the error-card bin; with no
card, or with the bin full, it fails. Card commands that arrive while a card moves or
while the dispenser resets are acknowledged and ignored. A host at another baud rate
than the dispenser's is not understood; after CS it must reconnect at the new rate.

"status" answers in one line, e.g. "status 0000, cards 46, bin 4, card none,
dispensed out 0, captured 4, 9600 baud, door mode 0, faults: none": the four status
characters, the cards in the stacker and in the bin, where a card stands, the cards
pushed out of the door and taken in by a capture since the start, the line rate, the
door mode and the faults that are on.

"unplug" takes the device away as a USB adapter pulled out does: a program that has it
open reads end of file and its writes fail, the device path is gone, and so is the
--link. "plug" opens a new device and announces it ("plugged in: /dev/pts/7"), the
--link leading to it; the cards stay where they were.

Exit status:
  0    ended by Ctrl-C or SIGTERM
  1    no pseudo-terminal could be opened or served, or the --link could not be made
  64   the command line cannot be run as written

Faults: no-answer, nak, late-ack, short-reply, long-reply, bad-header, bad-bcc,
late-tail, jam, overlap, capture-error, alarm, bin-full, empty, fail-every, unplug, stuck
(a card movement that never ends). fail-every takes a number and jam may take its
stacker code: --fault fail-every=N, --fault jam=3 on the command line, fault fail-every N,
fault jam 3 on the standard input.)";

// What the command line asks of this run.
struct Settings {
    k7::sim::DispenserOptions dispenser;
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool readControl = true;
    QString linkPath;
    QString capturePath;
};

// Reads one option into the settings; false when its value cannot be run as written (the
// command line then holds the one line that tells why).
using ReadOption =
    std::function<bool(k7::CommandLine& line, const QCommandLineOption& option, Settings& to)>;

// One option of k7sim: its names, its line in --help, its default, what its value must be (the
// words of the one-line error), and what it sets.
struct Option {
    QCommandLineOption spelling;
    QString takes;
    ReadOption read;
    bool repeatable = false;
    // Read after all the others: --fault switches on what it names over their values
    // ("--fault jam=3" wins over "--jam-code").
    bool readLast = false;
};

const QString kCount = QStringLiteral("a whole number of 0 or more");
const QString kMilliseconds = QStringLiteral("milliseconds from 0 to 3600000");

Option aSwitch(const QStringList& names, const QString& help, void (*set)(Settings&, bool)) {
    return {QCommandLineOption(names, help),
            {},
            [set](k7::CommandLine& line, const QCommandLineOption& option, Settings& to) {
                set(to, line.isSet(option));
                return true;
            }};
}

Option aCount(const QString& name, const QString& help, const QString& byDefault,
              int& (*field)(Settings&)) {
    return {QCommandLineOption(name, help, QStringLiteral("N"), byDefault), kCount,
            [field](k7::CommandLine& line, const QCommandLineOption& option, Settings& to) {
                const std::optional<int> value = line.wholeNumber(option, 0, INT_MAX);
                if (value) {
                    field(to) = *value;
                }
                return value.has_value();
            }};
}

Option aCode(const QString& name, const QString& help, const QString& valueName,
             const QString& byDefault, const QString& takes, int lowest, int highest,
             char& (*field)(Settings&)) {
    return {QCommandLineOption(name, help, valueName, byDefault), takes,
            [lowest, highest, field](k7::CommandLine& line, const QCommandLineOption& option,
                                     Settings& to) {
                const std::optional<int> value = line.wholeNumber(option, lowest, highest);
                if (value) {
                    field(to) = static_cast<char>('0' + *value);
                }
                return value.has_value();
            }};
}

Option aTime(const QString& name, const QString& help, const QString& byDefault,
             k7::Clock::Micros& (*field)(Settings&)) {
    return {QCommandLineOption(name, help, QStringLiteral("MS"), byDefault), kMilliseconds,
            [field](k7::CommandLine& line, const QCommandLineOption& option, Settings& to) {
                bool ok = false;
                const double ms = line.value(option).toDouble(&ok);
                if (!ok || !(ms >= 0 && ms <= 3.6e6)) {
                    return line.badValue(option);
                }
                field(to) = k7::Clock::Micros(static_cast<qint64>(ms * 1000.0));
                return true;
            }};
}

// A path that must name a file: neither empty nor a folder.
Option aPath(const QString& name, const QString& help, const QString& valueName,
             const QString& takes, QString Settings::*field) {
    return {QCommandLineOption(name, help, valueName), takes,
            [field](k7::CommandLine& line, const QCommandLineOption& option, Settings& to) {
                if (!line.isSet(option)) {
                    return true;
                }
                const QString path = line.value(option);
                if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) {
                    return line.badValue(option);
                }
                to.*field = path;
                return true;
            }};
}

bool readBaudRate(k7::CommandLine& line, const QCommandLineOption& option, Settings& to) {
    const std::optional<int> baudRate = line.wholeNumber(option, 1, INT_MAX);
    bool rateKnown = false;
    for (char digit = '0'; digit <= '5' && baudRate; ++digit) {
        rateKnown = rateKnown || k7::sim::DispenserModel::baudRateForDigit(digit) == *baudRate;
    }
    if (!rateKnown) {
        return line.badValue(option);
    }
    to.dispenser.baudRate = *baudRate;
    return true;
}

bool readFaults(k7::CommandLine& line, const QCommandLineOption& option, Settings& to) {
    for (const QString& fault : line.values(option)) {
        const QString name = fault.section(QLatin1Char('='), 0, 0);
        const bool numbered = fault.contains(QLatin1Char('='));
        bool whole = !numbered;
        const int value = numbered ? fault.section(QLatin1Char('='), 1).toInt(&whole) : 0;
        if (name == QLatin1String("fail-every") && !numbered) {
            return line.fail(
                QStringLiteral("--fault fail-every takes its number: --fault "
                               "fail-every=N fails every Nth dispense"));
        }
        const bool takesNumber =
            name == QLatin1String("fail-every") || name == QLatin1String("jam");
        if (!whole || value < 0 || (numbered && (!takesNumber || value == 0)) ||
            !k7::sim::setFault(to.dispenser.faults, name, true, value)) {
            return line.badValue(option, fault);
        }
    }
    return true;
}

// Every option, in the order --help lists them.
std::vector<Option> k7simOptions() {
    // Spelt as "status" lists them: "nak", "jam=3", "fail-every=5".
    QStringList faultSpellings = k7::sim::faultNames();
    faultSpellings.replaceInStrings(QRegularExpression(QStringLiteral("^fail-every$")),
                                    QStringLiteral("fail-every=N"));
    faultSpellings.replaceInStrings(QRegularExpression(QStringLiteral("^jam$")),
                                    QStringLiteral("jam[=2|3]"));
    const QString faultList = faultSpellings.join(QLatin1String(", "));

    Option fault{
        QCommandLineOption(
            QStringLiteral("fault"),
            QStringLiteral("Switch a fault on from the start (repeatable): %1.").arg(faultList),
            QStringLiteral("NAME")),
        QStringLiteral("one of %1").arg(faultList), readFaults};
    fault.repeatable = true;
    fault.readLast = true;

    return {
        aSwitch({QStringLiteral("h"), QStringLiteral("help")},
                QStringLiteral("Print this help and exit."),
                [](Settings& to, bool set) { to.help = set; }),
        aSwitch({QStringLiteral("version")},
                QStringLiteral("Print the program's name and version and exit."),
                [](Settings& to, bool set) { to.version = set; }),
        aSwitch({QStringLiteral("v"), QStringLiteral("verbose")},
                QStringLiteral(
                    "Print every frame received and sent, in hexadecimal with a time stamp."),
                [](Settings& to, bool set) { to.verbose = set; }),
        aCount(QStringLiteral("cards"), QStringLiteral("Cards in the stacker (50)."),
               QStringLiteral("50"), [](Settings& to) -> int& { return to.dispenser.cards; }),
        aCount(QStringLiteral("pre-empty"),
               QStringLiteral("The stacker reports pre-empty at or below this many cards (10)."),
               QStringLiteral("10"),
               [](Settings& to) -> int& { return to.dispenser.preEmptyThreshold; }),
        aCount(QStringLiteral("bin"), QStringLiteral("Cards in the error-card bin (0)."),
               QStringLiteral("0"), [](Settings& to) -> int& { return to.dispenser.binCards; }),
        aCount(QStringLiteral("bin-capacity"),
               QStringLiteral("The error-card bin is full with this many cards (100)."),
               QStringLiteral("100"),
               [](Settings& to) -> int& { return to.dispenser.binCapacity; }),
        aCount(QStringLiteral("fail-every"), QStringLiteral("Every Nth dispense fails (0: never)."),
               QStringLiteral("0"),
               [](Settings& to) -> int& { return to.dispenser.faults.failEvery; }),
        {QCommandLineOption(QStringLiteral("baud"),
                            QStringLiteral("The dispenser's line rate: 1200, 2400, 4800, 9600, "
                                           "19200 or 38400 (9600)."),
                            QStringLiteral("RATE"), QStringLiteral("9600")),
         QStringLiteral("1200, 2400, 4800, 9600, 19200 or 38400"), readBaudRate},
        aCode(QStringLiteral("door"), QStringLiteral("The door mode: 0, 1 or 2 (0)."),
              QStringLiteral("MODE"), QStringLiteral("0"),
              QStringLiteral("a door mode of 0, 1 or 2"), 0, 2,
              [](Settings& to) -> char& { return to.dispenser.doorMode; }),
        aTime(QStringLiteral("ack-delay"),
              QStringLiteral("Milliseconds from a frame to its ACK (0)."), QStringLiteral("0"),
              [](Settings& to) -> k7::Clock::Micros& { return to.dispenser.timings.ackDelay; }),
        aTime(QStringLiteral("reply-delay"),
              QStringLiteral("Milliseconds from the host's ENQ to the reply (0)."),
              QStringLiteral("0"),
              [](Settings& to) -> k7::Clock::Micros& { return to.dispenser.timings.replyDelay; }),
        aTime(QStringLiteral("dispense-time"),
              QStringLiteral("Milliseconds a dispense takes (1200)."), QStringLiteral("1200"),
              [](Settings& to) -> k7::Clock::Micros& { return to.dispenser.timings.dispenseTime; }),
        aTime(QStringLiteral("capture-time"),
              QStringLiteral("Milliseconds a capture takes (1000)."), QStringLiteral("1000"),
              [](Settings& to) -> k7::Clock::Micros& { return to.dispenser.timings.captureTime; }),
        aTime(QStringLiteral("reset-time"), QStringLiteral("Milliseconds a reset takes (500)."),
              QStringLiteral("500"),
              [](Settings& to) -> k7::Clock::Micros& { return to.dispenser.timings.resetTime; }),
        aTime(QStringLiteral("late-ack-delay"),
              QStringLiteral("Milliseconds to the ACK under the late-ack fault (3000)."),
              QStringLiteral("3000"),
              [](Settings& to) -> k7::Clock::Micros& { return to.dispenser.timings.lateAckDelay; }),
        aTime(
            QStringLiteral("late-tail-delay"),
            QStringLiteral(
                "Milliseconds a reply's second half lags under the late-tail fault (700)."),
            QStringLiteral("700"),
            [](Settings& to) -> k7::Clock::Micros& { return to.dispenser.timings.lateTailDelay; }),
        fault,
        aCode(QStringLiteral("jam-code"),
              QStringLiteral("The stacker code a jam reports: 2 or 3 (2)."), QStringLiteral("CODE"),
              QStringLiteral("2"), QStringLiteral("a stacker code of 2 or 3"), 2, 3,
              [](Settings& to) -> char& { return to.dispenser.faults.jamCode; }),
        aSwitch(
            {QStringLiteral("no-baud-check")},
            QStringLiteral("Answer a peer at any baud rate (by default only at the dispenser's)."),
            [](Settings& to, bool set) { to.dispenser.checkBaudRate = !set; }),
        aPath(QStringLiteral("link"),
              QStringLiteral("Keep a symbolic link at PATH leading to the current device, as a USB "
                             "adapter's fixed name does; gone while unplugged and at the end. Only "
                             "a link is replaced there."),
              QStringLiteral("PATH"), QStringLiteral("a path for the symbolic link"),
              &Settings::linkPath),
        aPath(QStringLiteral("capture"),
              QStringLiteral("Record every byte on the line, both ways and timed, into FILE "
                             "(pcapng, for Wireshark), from the dispenser's side: what the host "
                             "sends is inbound. An existing capture is added to."),
              QStringLiteral("FILE.pcapng"), QStringLiteral("a file name"), &Settings::capturePath),
        aSwitch({QStringLiteral("no-control")},
                QStringLiteral("Read no control commands from stdin."),
                [](Settings& to, bool set) { to.readControl = !set; }),
    };
}

// Reads the command line into the settings: the options in the table's order, those read last
// after the rest. --help and --version come first in the table and end the reading, so that
// they are answered whatever else the line holds. False when the line cannot be run as written.
bool readCommandLine(k7::CommandLine& line, const std::vector<Option>& options,
                     Settings& settings) {
    if (!line.parse(QCoreApplication::arguments())) {
        return false;
    }
    for (const bool last : {false, true}) {
        for (const Option& option : options) {
            if (option.readLast != last) {
                continue;
            }
            if (!option.read(line, option.spelling, settings)) {
                return false;
            }
            if (settings.help || settings.version) {
                return true;
            }
        }
    }
    return true;
}

// Serves the dispenser on a pseudo-terminal until Ctrl-C or SIGTERM; the exit status.
int serve(Settings settings) {
    k7::sim::DispenserOptions& options = settings.dispenser;
    const bool startUnplugged = options.faults.unplugged;
    options.faults.unplugged = false;

    k7::SystemClock clock;
    k7::sim::DispenserModel model(options);
    if (settings.verbose) {
        model.setTrace([](k7::Clock::Micros, bool fromHost, const QByteArray& bytes,
                          const QString& note) {
            QString line = stamp() + (fromHost ? QStringLiteral(" RX ") : QStringLiteral(" TX ")) +
                           hexText(bytes);
            if (!note.isEmpty()) {
                line += QStringLiteral("  (") + note + QLatin1Char(')');
            }
            say(line);
        });
    }

    k7::sim::PtyServer server(model, clock);
    server.setLinkPath(settings.linkPath);
    server.setNotice([](const QString& text) { say(stamp() + QStringLiteral(" -- ") + text); });
    server.setFailure(complain);
    QString error;
    if (!server.openDevice(&error)) {
        complain(error);
        return 1;
    }
    say(server.devicePath());
    // A capture is a diagnostic: the dispenser goes on serving without one that cannot be
    // written.
    k7::LineCapture capture;
    if (!settings.capturePath.isEmpty()) {
        const QString path = settings.capturePath;
        capture.setFailureListener([path](const QString& reason) {
            complain(QStringLiteral("the line capture into %1 stopped: %2; going on without it")
                         .arg(path, reason));
        });
        const k7::CapturedLine line{
            QStringLiteral("k7sim ") + QStringLiteral(K7_VERSION), QStringLiteral("k7sim"),
            QStringLiteral("%1 %2n81").arg(server.devicePath()).arg(model.baudRate())};
        if (const std::optional<QString> failure = capture.start(path, line)) {
            complain(QStringLiteral("cannot capture the line into %1: %2; going on without it")
                         .arg(path, *failure));
        } else {
            server.setCapture(&capture);
        }
    }
    if (startUnplugged) {
        model.faults().unplugged = true;  // the server takes the device away at once
    }

    // SIGINT and SIGTERM stay blocked except while the server waits, so a stop can never slip
    // in between the check and the wait.
    sigset_t stopSignals;
    sigset_t waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const int controlFd = settings.readControl ? STDIN_FILENO : -1;
    const bool served = server.serve(&stopRequested, controlFd, &waitMask);
    server.closeDevice();  // and the link with it
    server.setCapture(nullptr);
    capture.stop();
    return served ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("k7sim"));

    k7::CommandLine line(QStringLiteral("k7sim"));
    line.setDescription(QString::fromUtf8(kDescription));
    const std::vector<Option> options = k7simOptions();
    for (const Option& option : options) {
        line.add(option.spelling, option.takes);
        if (option.repeatable) {
            line.allowRepeated(option.spelling);
        }
    }
    Settings settings;
    if (!readCommandLine(line, options, settings)) {
        std::fprintf(stderr, "%s\n", line.error().toLocal8Bit().constData());
        return k7::CommandLine::kUsage;
    }
    if (settings.help) {
        std::fputs(line.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (settings.version) {
        say(QStringLiteral("k7sim ") + QStringLiteral(K7_VERSION));
        return 0;
    }
    return serve(std::move(settings));
}
