#include "app/artwork.h"
#include "app/console_views.h"
#include "app/process_signals.h"
#include "app/qt_prompts.h"
#include "app/routing_serial_port.h"
#include "app/window_fonts.h"
#include "console/console.h"
#include "console/endurance_run.h"
#include "console/headless_prompts.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <memory>
#include <optional>

namespace {

// What the port map shows for the simulated dispenser.
const QString kSimulatorName = QStringLiteral("simulator");

// Listing the ports, printing help or an unattended run needs no display.
bool wantsWindows(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--list-ports" || arg == "-h" || arg == "--help" || arg == "--help-all" ||
            arg == "--endurance" || arg.startsWith("--endurance=")) {
            return false;
        }
    }
    return true;
}

// A whole number from the command line, within limits.
std::optional<int> wholeNumber(const QString& text, int lowest, int highest) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

const char* const kEnduranceHelp =
    "Unattended endurance run, no display needed:\n"
    "  k7console --endurance N [--mode capture|out] [--port COMn=DEVICE] [--com n]\n"
    "            [--settings 9600n81] [--log FILE] [--csv FILE] [--simulate]\n"
    "connects as \"Comm Setup\" and OK do, runs the automatic test for N cycles (1 to 32767)\n"
    "in real time and shows its progress on standard error. Ctrl-C performs \"Stop\" (a card\n"
    "left at the door is captured), saves the files and ends.\n"
    "Exit status: 0 all N cycles done without error, 1 stopped on a dispenser error,\n"
    "2 could not connect, lost the connection or could not write a file, 130 after Ctrl-C,\n"
    "143 after SIGTERM.";

// What the console works with outside itself: the clock, the timers and the ports.
struct OutsideWorld {
    OutsideWorld(const k7::PortMap& portMap, bool simulate)
        : map(portMap), devices(map), port(devices), simulated(clock) {
        // The simulated dispenser answers on COM1; every other number is a real device.
        if (simulate) {
            port.route(1, simulated);
        }
    }

    k7::ConsoleSeams seams(k7::Prompts& prompts) {
        return k7::ConsoleSeams{port, clock, timers, prompts,
                                [this](int number) { return map.device(number); }};
    }

    const k7::PortMap& map;
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtSerialPort devices;
    k7::RoutingSerialPort port;
    k7::sim::SimulatedPort simulated;
};

struct EnduranceOptions {
    QCommandLineOption endurance;
    QCommandLineOption mode;
    QCommandLineOption com;
    QCommandLineOption settings;
    QCommandLineOption log;
    QCommandLineOption csv;
};

int runEndurance(const QCommandLineParser& parser, const k7::PortMap& map, bool simulate,
                 const EnduranceOptions& names) {
    QTextStream err(stderr);
    k7::EnduranceRun::Options options;
    const std::optional<int> quantity = wholeNumber(parser.value(names.endurance), 1, 32767);
    const std::optional<int> com = wholeNumber(parser.value(names.com), 1, 8);
    const QString mode = parser.value(names.mode);
    if (!quantity || !com || (mode != QLatin1String("capture") && mode != QLatin1String("out"))) {
        err << "k7console: --endurance takes a number of cycles from 1 to 32767, --mode capture "
               "or out, --com a number from 1 to 8"
            << Qt::endl;
        return k7::EnduranceRun::kSetupFailed;
    }
    options.quantity = *quantity;
    options.comNumber = *com;
    options.mode = mode == QLatin1String("out") ? k7::EnduranceRun::Mode::Out
                                                : k7::EnduranceRun::Mode::Capture;
    options.settings = parser.value(names.settings);
    options.logPath = parser.value(names.log);
    options.csvPath = parser.value(names.csv);

    k7::HeadlessPrompts prompts;
    OutsideWorld world(map, simulate);
    k7::Console console(world.seams(prompts));
    k7::QtTimerFactory& timers = world.timers;

    const k7::EnduranceRun::Output output{[&err](const QString& text) {
                                              err << text;
                                              err.flush();
                                          },
                                          k7::standardErrorIsTerminal()};
    k7::EnduranceRun run(console, prompts, timers, options, output);
    k7::TerminationRequests termination;
    QObject::connect(&termination, &k7::TerminationRequests::requested, &run,
                     &k7::EnduranceRun::interrupt);
    QObject::connect(&run, &k7::EnduranceRun::finished, QCoreApplication::instance(),
                     &QCoreApplication::exit, Qt::QueuedConnection);
    if (const std::optional<int> ended = run.start()) {
        return *ended;
    }
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::unique_ptr<QCoreApplication> application =
        wantsWindows(argc, argv) ? std::make_unique<QApplication>(argc, argv)
                                 : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("k7console"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test and demonstration console for the K7 card dispenser\n\n") +
        QString::fromLatin1(kEnduranceHelp));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Map a port number to a device, e.g. COM1=/dev/ttyUSB0 (repeatable)."),
        QStringLiteral("COMn=DEVICE"));
    const QCommandLineOption listOption(QStringLiteral("list-ports"),
                                        QStringLiteral("Print the port map and exit."));
    const QCommandLineOption simulateOption(QStringLiteral("simulate"),
                                            QStringLiteral("Put a simulated dispenser on COM1."));
    const QCommandLineOption enduranceOption(
        QStringLiteral("endurance"),
        QStringLiteral("Run the automatic test for N cycles without windows, then end."),
        QStringLiteral("N"));
    const QCommandLineOption modeOption(
        QStringLiteral("mode"),
        QStringLiteral("With --endurance: capture (dispense to the door and capture, the "
                       "default) or out (dispense out of the door)."),
        QStringLiteral("capture|out"), QStringLiteral("capture"));
    const QCommandLineOption comOption(
        QStringLiteral("com"), QStringLiteral("With --endurance: the COM number to open (1 to 8)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("With --endurance: the line settings, baud rate, parity, data and stop "
                       "bits."),
        QStringLiteral("9600n81"), QStringLiteral("9600n81"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("With --endurance: save the monitor log (Record Data on) to FILE at the "
                       "end."),
        QStringLiteral("FILE"));
    const QCommandLineOption csvOption(
        QStringLiteral("csv"),
        QStringLiteral("With --endurance: save the time of every dispense and capture to FILE "
                       "(CSV) at the end."),
        QStringLiteral("FILE"));
    parser.addOptions({portOption, listOption, simulateOption, enduranceOption, modeOption,
                       comOption, settingsOption, logOption, csvOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // With the simulated dispenser on COM1, the real ports move up to COM2 and beyond.
    const bool simulate = parser.isSet(simulateOption);
    QStringList explicitPorts = parser.values(portOption);
    if (simulate) {
        explicitPorts.prepend(QStringLiteral("COM1=%1").arg(kSimulatorName));
    }
    QStringList errors;
    k7::PortMap map = k7::PortMap::build(explicitPorts, k7::PortMap::detectSystemPorts(), &errors);
    if (simulate) {
        if (map.device(1)->path != kSimulatorName) {
            err << "k7console: COM1 is the simulated dispenser; the --port given for COM1 is not "
                   "used"
                << Qt::endl;
        }
        map.set(1, {kSimulatorName, QStringLiteral("simulated K7 dispenser")});
    }
    for (const QString& error : errors) {
        err << "k7console: " << error << Qt::endl;
    }
    if (!errors.isEmpty()) {
        return 2;
    }
    if (parser.isSet(listOption)) {
        out << "Port map:" << Qt::endl;
        if (map.isEmpty()) {
            out << "  (no serial ports found; use --port COM1=/dev/ttyUSB0)" << Qt::endl;
        }
        for (const QString& line : map.describe()) {
            out << "  " << line << Qt::endl;
        }
        return 0;
    }

    if (!parser.isSet(enduranceOption)) {
        for (const QCommandLineOption& option :
             {modeOption, comOption, settingsOption, logOption, csvOption}) {
            if (parser.isSet(option)) {
                err << "k7console: --" << option.names().constFirst() << " goes with --endurance N"
                    << Qt::endl;
                return 2;
            }
        }
    }
    if (parser.isSet(enduranceOption)) {
        return runEndurance(
            parser, map, simulate,
            {enduranceOption, modeOption, comOption, settingsOption, logOption, csvOption});
    }

    k7::installFontSubstitutes();
    QApplication::setWindowIcon(k7::artwork::programIcon());

    k7::QtPrompts prompts;
    OutsideWorld world(map, simulate);
    k7::Console console(world.seams(prompts));
    k7::ConsoleViews views(console, prompts);
    QObject::connect(&console, &k7::Console::quitRequested, &app, &QApplication::quit);
    console.start();
    return QApplication::exec();
}
