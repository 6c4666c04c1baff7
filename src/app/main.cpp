#include "app/artwork.h"
#include "app/console_views.h"
#include "app/qt_prompts.h"
#include "app/routing_serial_port.h"
#include "app/window_fonts.h"
#include "console/console.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <memory>

namespace {

// What the port map shows for the simulated dispenser.
const QString kSimulatorName = QStringLiteral("simulator");

// Listing the ports or printing help needs no display.
bool wantsWindows(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--list-ports" || arg == "-h" || arg == "--help" || arg == "--help-all") {
            return false;
        }
    }
    return true;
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
        QStringLiteral("Test and demonstration console for the K7 card dispenser"));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Map a port number to a device, e.g. COM1=/dev/ttyUSB0 (repeatable)."),
        QStringLiteral("COMn=DEVICE"));
    const QCommandLineOption listOption(QStringLiteral("list-ports"),
                                        QStringLiteral("Print the port map and exit."));
    const QCommandLineOption simulateOption(QStringLiteral("simulate"),
                                            QStringLiteral("Put a simulated dispenser on COM1."));
    parser.addOptions({portOption, listOption, simulateOption});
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

    k7::installFontSubstitutes();
    QApplication::setWindowIcon(k7::artwork::programIcon());

    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtPrompts prompts;
    k7::QtSerialPort devices(map);
    k7::RoutingSerialPort port(devices);
    // The simulated dispenser answers on COM1; every other number is a real device.
    k7::sim::SimulatedPort simulated(clock);
    if (simulate) {
        port.route(1, simulated);
    }
    const k7::PortLookup lookup = [&map](int number) { return map.device(number); };

    k7::Console console(k7::ConsoleSeams{port, clock, timers, prompts, lookup});
    k7::ConsoleViews views(console, prompts);
    QObject::connect(&console, &k7::Console::quitRequested, &app, &QApplication::quit);
    console.start();
    return QApplication::exec();
}
