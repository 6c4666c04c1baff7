#include "app/program/callers_console.h"
#include "app/program/console_command_line.h"
#include "app/program/console_views.h"
#include "app/program/display_application.h"
#include "app/program/process_signals.h"
#include "app/program/standard_error_writer.h"
#include "app/views/built_artwork.h"
#include "app/views/chart_file.h"
#include "app/views/line_capture_menu.h"
#include "app/views/main_window.h"
#include "app/views/qt_prompts.h"
#include "app/views/window_fonts.h"
#include "console/console.h"
#include "console/headless_prompts.h"
#include "forms/form.h"
#include "link/capturing_serial_port.h"
#include "link/port_map.h"
#include "link/qt_serial_port.h"
#include "link/routing_serial_port.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/timers.h"
#include "sim/simulated_port.h"
#include "unattended/endurance_run.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <optional>

namespace {

QtMessageHandler chartlessHandler = nullptr;

// Draws the chart file; the offscreen platform's remark that it cannot pass size hints on is
// nothing the reader of the run's progress needs.
std::optional<QString> drawChartQuietly(const k7::CycleRecords& records, const QString& path) {
    chartlessHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && text.contains(QLatin1String("propagateSizeHints"))) {
                return;
            }
            if (chartlessHandler != nullptr) {
                chartlessHandler(type, context, text);
            }
        });
    std::optional<QString> failure = k7::writeCycleChart(records, path);
    qInstallMessageHandler(chartlessHandler);
    return failure;
}

const char* const kProgram = "k7console";

// What the port map shows for the simulated dispenser.
const QString kSimulatorName = QStringLiteral("simulator");

// What the console works with outside itself: the clock, the timers and the ports, with the
// line capture in front of them all.
struct OutsideWorld {
    OutsideWorld(const k7::PortMap& portMap, bool simulate)
        : map(portMap),
          devices(map),
          port(devices),
          simulated(clock, k7::sim::consoleSimulatorOptions()),
          capturing(port, QStringLiteral("%1 %2").arg(QLatin1String(kProgram), K7_VERSION),
                    [this](int number) {
                        const std::optional<k7::PortMap::Device> device = map.device(number);
                        return device ? device->path : QStringLiteral("no device");
                    }) {
        // The simulated dispenser answers on COM1; every other number is a real device.
        if (simulate) {
            port.route(1, simulated);
        }
    }

    k7::ConsoleSeams seams(k7::Prompts& prompts) {
        return k7::ConsoleSeams{capturing, clock, timers, prompts,
                                [this](int number) { return map.device(number); }};
    }

    const k7::PortMap& map;
    k7::SystemClock clock;
    k7::QtTimerFactory timers;
    k7::QtSerialPort devices;
    k7::RoutingSerialPort port;
    k7::sim::SimulatedPort simulated;
    k7::CapturingSerialPort capturing;
};

// Starts the capture the command line asks for. A capture is a diagnostic: when it cannot be
// written the console goes on without it and says so on standard error.
void startCapture(k7::CapturingSerialPort& port, const QString& path) {
    port.setCaptureFailureListener([path](const QString& reason) {
        QTextStream(stderr) << kProgram << ": the line capture into " << path
                            << " stopped: " << reason << "; going on without it" << Qt::endl;
    });
    if (path.isEmpty()) {
        return;
    }
    if (const std::optional<QString> failure = port.startCapture(path)) {
        QTextStream(stderr) << kProgram << ": cannot capture the line into " << path << ": "
                            << *failure << "; going on without it" << Qt::endl;
    }
}

int runEndurance(const k7::EnduranceRun::Options& options, const k7::PortMap& map, bool simulate,
                 const QString& capturePath, bool logTimes, k7::TerminationRequests& termination) {
    k7::HeadlessPrompts prompts;
    OutsideWorld world(map, simulate);
    startCapture(world.capturing, capturePath);
    k7::Console console(world.seams(prompts));
    // For this run only: the windows' choice, kept in the settings, is not read here.
    console.monitor().setTimeStamps(logTimes);
    k7::QtTimerFactory& timers = world.timers;

    // Standard error is written on a thread of its own: one that takes nothing for a while (a
    // terminal stopped with Ctrl-S, a pipe nobody reads) or nothing at all any more (its reader
    // gone, its terminal closed) ends nothing and holds nothing up; the progress and messages
    // are dropped, the files still written.
    k7::StandardErrorWriter errorOutput;
    const k7::EnduranceRun::Output output{
        [&errorOutput](const QString& text) { errorOutput.write(text); },
        k7::standardErrorIsTerminal()};
    k7::EnduranceRun run(console, prompts, timers, options, output);
    // Drawn as the window's Cycles page draws it; the command line made the widgets'
    // application on the offscreen platform for it.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        run.setChartDrawer(drawChartQuietly);
    }
    run.setPendingInterrupt([&termination] { return termination.takePending(); });
    run.setSuspensionNotice([] { return k7::TerminationRequests::takeContinued(); });
    QObject::connect(&termination, &k7::TerminationRequests::requested, &run,
                     &k7::EnduranceRun::interrupt);
    QObject::connect(&run, &k7::EnduranceRun::finished, QCoreApplication::instance(),
                     &QCoreApplication::exit, Qt::QueuedConnection);
    std::optional<int> ended = run.start();
    if (!ended) {
        ended = QCoreApplication::exec();
    }
    // The last lines get a moment to reach a standard error that is slow to take them.
    errorOutput.finish(std::chrono::seconds(2));
    return *ended;
}

// The --port options, with the simulated dispenser first on COM1 when it is asked for.
QStringList givenPorts(const k7::ConsoleRequest& request) {
    QStringList explicitPorts = request.explicitPorts;
    if (request.simulate) {
        explicitPorts.prepend(QStringLiteral("COM1=%1").arg(kSimulatorName));
    }
    return explicitPorts;
}

// The port map: the --port options first, then the system's serial ports, which are looked up
// on a thread of their own while the console goes on starting. With the simulated dispenser on
// COM1, the real ports move up to COM2 and beyond.
k7::PortMap portMap(const k7::ConsoleRequest& request) {
    k7::PortMap map = k7::PortMap::buildLater(givenPorts(request));
    if (request.simulate) {
        map.set(1, {kSimulatorName, QStringLiteral("simulated K7 dispenser")});
    }
    return map;
}

// Says so when a --port for COM1 gives way to the simulated dispenser.
void noteSimulatorOnCom1(const k7::ConsoleRequest& request) {
    // The options alone say who has COM1: the ports given win over the system's.
    if (request.simulate &&
        k7::PortMap::build(givenPorts(request), {}).device(1)->path != kSimulatorName) {
        QTextStream(stderr) << kProgram
                            << ": COM1 is the simulated dispenser; the --port given for COM1 "
                               "is not used"
                            << Qt::endl;
    }
}

int listPorts(const k7::PortMap& map) {
    QTextStream out(stdout);
    out << "Port map:" << Qt::endl;
    for (const QString& line : map.describe()) {
        out << "  " << line << Qt::endl;
    }
    if (map.isEmpty()) {
        out << "(no serial ports found; use --port COM1=/dev/ttyUSB0)" << Qt::endl;
    }
    return 0;
}

// The widgets' application asks Qt where the user's runtime folder is as it starts, and Qt
// warns on standard error when XDG_RUNTIME_DIR is not set, as under cron or `env -i`. An
// unattended run then gets a private folder of its own, removed when it ends.
std::unique_ptr<QTemporaryDir> provideRuntimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return nullptr;
    }
    // Made readable by its owner alone, as the runtime folder must be.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/k7console-runtime-XXXXXX"));
    if (!folder->isValid()) {
        return nullptr;  // Qt then makes its own, and says so
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path()));
    return folder;
}

}  // namespace

int main(int argc, char* argv[]) {
    k7::joinCallersConsole();
    k7::keepStandardStreamsOpen();
    // Read before any window system is touched: none of this needs a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const k7::ConsoleRequest request = k7::readConsoleCommandLine(arguments);
    using Use = k7::ConsoleRequest::Use;
    switch (request.use) {
        case Use::Mistake:
            QTextStream(stderr) << request.text << Qt::endl;
            return k7::CommandLine::kUsage;
        case Use::Help:
            QTextStream(stdout) << request.text;
            return 0;
        case Use::Version:
            QTextStream(stdout) << kProgram << ' ' << K7_VERSION << Qt::endl;
            return 0;
        case Use::ListPorts: {
            const QCoreApplication app(argc, argv);
            noteSimulatorOnCom1(request);
            return listPorts(portMap(request));
        }
        case Use::Endurance: {
            // The chart is drawn with Qt Charts, which needs the widgets' application object;
            // offscreen, it needs no display.
            std::unique_ptr<QTemporaryDir> runtimeFolder;  // outlives the application
            std::unique_ptr<QCoreApplication> app;
            if (request.endurance.chartPath.isEmpty()) {
                app = std::make_unique<QCoreApplication>(argc, argv);
            } else {
                qputenv("QT_QPA_PLATFORM", "offscreen");
                runtimeFolder = provideRuntimeFolder();
                app = std::make_unique<QApplication>(argc, argv);
            }
            // As early as there is an event loop to deliver them to: a signal that comes while
            // the console starts ends the run before its first command.
            k7::TerminationRequests termination;
            QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
            noteSimulatorOnCom1(request);
            return runEndurance(request.endurance, portMap(request), request.simulate,
                                request.capturePath, request.logTimes, termination);
        }
        case Use::Windows:
            break;
    }

    const std::unique_ptr<QApplication> app = k7::openDisplay(
        argc, argv, QString::fromLatin1(kProgram),
        QStringLiteral("cannot open a display for the windows; without one, use --endurance N, "
                       "--list-ports or --help"));
    // The window's settings (the monitor's time stamps) live in k7console/k7console.conf.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kProgram));
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    noteSimulatorOnCom1(request);
    // Once the display is open: a thread that lists the ports while Qt opens it slows the
    // opening down by more than the list takes.
    const k7::PortMap map = portMap(request);
    k7::installFontSubstitutes();
    QApplication::setWindowIcon(k7::builtartwork::programIcon());

    k7::QtPrompts prompts;
    OutsideWorld world(map, request.simulate);
    startCapture(world.capturing, request.capturePath);
    k7::Console console(world.seams(prompts));
    k7::ConsoleViews views(console, prompts);
    // After the views, which make the main window as its form opens.
    k7::LineCaptureMenu captureMenu(world.capturing, prompts);
    const auto attachCaptureMenu = [&views, &captureMenu] {
        if (k7::MainWindow* window = views.mainWindow()) {
            captureMenu.attach(*window);
        }
    };
    QObject::connect(&console.mainForm(), &k7::Form::openChanged, &captureMenu, attachCaptureMenu);
    attachCaptureMenu();
    QObject::connect(&console, &k7::Console::quitRequested, app.get(), &QApplication::quit);
    console.start();
    return QApplication::exec();
}
