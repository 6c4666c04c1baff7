#include "app/program/console_command_line.h"

#include "app/views/chart_svg.h"
#include "config/line_settings.h"
#include "link/port_map.h"
#include "platform/command_line.h"

#include <QDir>
#include <QFileInfo>

#include <iterator>
#include <optional>

namespace k7 {

namespace {

const char* const kDescription =
    "Test and demonstration console for the K7 card dispenser.\n"
    "\n"
    "The windows need a display. --endurance N, --list-ports, --help and --version need none,\n"
    "so they run on a bench PC without a screen or over ssh.\n"
    "\n"
    "Unattended endurance run:\n"
    "  k7console --endurance N [--mode capture|out] [--port COMn=DEVICE] [other options]\n"
    "\n"
    "The run connects as \"Comm Setup\" and OK do, runs the automatic test for N cycles\n"
    "(1 to 32767) in real time and shows its progress on standard error. The monitor log and\n"
    "the cycle table are written as they happen, a whole line at a time, so a crash loses at\n"
    "most the line being written; the JUnit report, the metrics and the chart are replaced\n"
    "whole. --resume continues the run that the --csv file records; a --csv or --log file that\n"
    "holds records already is refused without --resume or --overwrite. A run that counts\n"
    "nothing for --stall-timeout seconds ends. Ctrl-C performs \"Stop\" (a card left at the\n"
    "door is captured) and ends; a second Ctrl-C ends at once.\n"
    "\n"
    "Line capture:\n"
    "  k7console --capture FILE.pcapng [--endurance N] [other options]\n"
    "\n"
    "The windows, or the unattended run, record every byte on the line both ways with its\n"
    "time, and the port's events, for Wireshark or tshark. An existing capture is added to,\n"
    "never cut. The capture is a diagnostic: a run goes on when it cannot be written, and says\n"
    "so on standard error.\n"
    "\n"
    "Exit status:\n"
    "  0    all N cycles done without an error\n"
    "  1    stopped on a dispenser error, a dispenser that answers but never ends its\n"
    "       movement (stalled), or one that cannot be made ready (empty stacker, full bin)\n"
    "  2    could not connect, lost the connection (and it did not come back within\n"
    "       --reconnect), could not write a file, another run writes it, the line fell\n"
    "       silent or stopped making sense (stalled), or no display for the windows\n"
    "  64   the command line cannot be run as written, or a --csv or --log file holds\n"
    "       records already and neither --resume nor --overwrite says what to do\n"
    "  129  ended by SIGHUP (its terminal or session closed; ignored under nohup)\n"
    "  130  ended by Ctrl-C (SIGINT)\n"
    "  143  ended by SIGTERM";

// A file as the system will find it, so that two names for one file compare equal: the
// absolute, cleaned path, with the part that exists already resolved to its canonical form.
QString fileIdentity(const QString& path) {
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo part(existing);
        if (part.path() == existing) {
            break;
        }
        missing.prepend(part.fileName());
        existing = part.path();
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    missing.prepend(resolved.isEmpty() ? existing : resolved);
    return QDir::cleanPath(missing.join(QLatin1Char('/')));
}

}  // namespace

ConsoleRequest readConsoleCommandLine(const QStringList& arguments) {
    const QString with = QStringLiteral("With --endurance: ");
    CommandLine line(QStringLiteral("k7console"));
    line.setDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    const QCommandLineOption version(
        QStringLiteral("version"),
        QStringLiteral("Print the program's name and version and exit."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Map a port number to a device, e.g. COM1=/dev/ttyUSB0 (repeatable)."),
        QStringLiteral("COMn=DEVICE"));
    const QCommandLineOption listPorts(QStringLiteral("list-ports"),
                                       QStringLiteral("Print the port map and exit."));
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Put a simulated dispenser on COM1."));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Record every byte on the line, both ways and timed, into FILE (pcapng, "
                       "for Wireshark); an existing capture is added to."),
        QStringLiteral("FILE.pcapng"));
    const QCommandLineOption endurance(
        QStringLiteral("endurance"),
        QStringLiteral("Run the automatic test for N cycles (1 to 32767) without windows, then "
                       "end."),
        QStringLiteral("N"));
    const QCommandLineOption mode(
        QStringLiteral("mode"),
        with + QStringLiteral("capture (dispense to the door and capture, the default) or out "
                              "(dispense out of the door)."),
        QStringLiteral("capture|out"), QStringLiteral("capture"));
    const QCommandLineOption com(QStringLiteral("com"),
                                 with + QStringLiteral("the COM number to open (1 to 8; 1)."),
                                 QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption settings(
        QStringLiteral("settings"),
        with + QStringLiteral("the line settings: baud rate, parity, data and stop bits "
                              "(9600n81)."),
        QStringLiteral("9600n81"), QStringLiteral("9600n81"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        with + QStringLiteral("write the monitor log (Record Data on) to FILE as it happens."),
        QStringLiteral("FILE"));
    const QCommandLineOption logTimes(
        QStringLiteral("log-times"),
        with + QStringLiteral("begin each line of the --log file with its time of day, to the "
                              "millisecond (17:05:11.123 SD: ...)."));
    const QCommandLineOption csv(
        QStringLiteral("csv"),
        with + QStringLiteral("write the time of every dispense and capture to FILE (CSV), a "
                              "row as each ends."),
        QStringLiteral("FILE"));
    const QCommandLineOption resume(
        QStringLiteral("resume"),
        with + QStringLiteral("continue the run that the --csv file records: its cycles count, "
                              "and only the rest of the N are run."));
    const QCommandLineOption overwrite(
        QStringLiteral("overwrite"),
        with + QStringLiteral("start over in a --csv or --log file that holds records already "
                              "(without it, or --resume, such a file is refused)."));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        with + QStringLiteral("when the device goes away, wait up to this many seconds for it "
                              "to come back under the same name, then go on (0: end at once)."),
        QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption stallTimeout(
        QStringLiteral("stall-timeout"),
        with + QStringLiteral("end once nothing has been counted for this many seconds (60): "
                              "status 2 for a silent line, 1 for a dispenser that never ends "
                              "its movement."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption junit(
        QStringLiteral("junit"),
        with + QStringLiteral("write a JUnit XML report of the run to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption metrics(
        QStringLiteral("metrics"),
        with + QStringLiteral("write the run's counters to FILE in Prometheus's text format."),
        QStringLiteral("FILE"));
    // Without SVG drawing (the Windows version) the chart is a PNG picture alone.
    const bool svgDrawn = !svgUnavailable();
    const QCommandLineOption chart(
        QStringLiteral("chart"),
        with + QStringLiteral("draw the dispense and capture time of every cycle into FILE, ") +
            (svgDrawn ? QStringLiteral("an SVG or PNG picture by its suffix.")
                      : QStringLiteral("a PNG picture.")),
        svgDrawn ? QStringLiteral("FILE.svg|FILE.png") : QStringLiteral("FILE.png"));

    const QString aFile = QStringLiteral("a file name");
    line.add(help);
    line.add(version);
    line.add(port, QStringLiteral("COMn=DEVICE with n from 1 to 8"));
    line.allowRepeated(port);
    line.add(listPorts);
    line.add(simulate);
    line.add(capture, QStringLiteral("a file name"));
    line.add(endurance, QStringLiteral("a number of cycles from 1 to 32767"));
    line.add(mode, QStringLiteral("capture or out"));
    line.add(com, QStringLiteral("a COM number from 1 to 8"));
    line.add(settings, QStringLiteral("line settings such as 9600n81: 1200 to 38400 baud, "
                                      "parity n, o or e, 7 or 8 data bits, 1 or 2 stop bits"));
    line.add(log, aFile);
    line.add(logTimes);
    line.add(csv, aFile);
    line.add(resume);
    line.add(overwrite);
    line.add(reconnect, QStringLiteral("whole seconds from 0 to 86400"));
    line.add(stallTimeout, QStringLiteral("whole seconds from %1 to 86400")
                               .arg(EnduranceRun::kLowestStallLimitSeconds));
    line.add(junit, aFile);
    line.add(metrics, aFile);
    line.add(chart, svgDrawn ? QStringLiteral("a file name ending in .svg or .png")
                             : QStringLiteral("a file name ending in .png"));

    ConsoleRequest request;
    auto mistake = [&request, &line] {
        request.use = ConsoleRequest::Use::Mistake;
        request.text = line.error();
        return request;
    };
    if (!line.parse(arguments)) {
        return mistake();
    }
    if (line.isSet(help)) {
        request.use = ConsoleRequest::Use::Help;
        request.text = line.helpText();
        return request;
    }
    if (line.isSet(version)) {
        request.use = ConsoleRequest::Use::Version;
        return request;
    }

    request.simulate = line.isSet(simulate);
    request.explicitPorts = line.values(port);
    QStringList portErrors;
    PortMap::build(request.explicitPorts, {}, &portErrors);
    if (!portErrors.isEmpty()) {
        line.fail(QStringLiteral("--port ") + portErrors.constFirst());
        return mistake();
    }
    if (line.isSet(capture)) {
        request.capturePath = line.value(capture);
        if (request.capturePath.isEmpty() || request.capturePath.endsWith(QLatin1Char('/'))) {
            line.badValue(capture);
            return mistake();
        }
    }
    if (line.isSet(listPorts)) {
        request.use = ConsoleRequest::Use::ListPorts;
        return request;
    }

    const QCommandLineOption* const runOptions[] = {
        &mode,      &com,       &settings,     &log,   &logTimes, &csv,  &resume,
        &overwrite, &reconnect, &stallTimeout, &junit, &metrics,  &chart};
    if (!line.isSet(endurance)) {
        for (const QCommandLineOption* option : runOptions) {
            if (line.isSet(*option)) {
                line.fail(
                    QStringLiteral("%1 goes with --endurance N").arg(CommandLine::dashed(*option)));
                return mistake();
            }
        }
        request.use = ConsoleRequest::Use::Windows;
        return request;
    }

    EnduranceRun::Options& options = request.endurance;
    const std::optional<int> quantity = line.wholeNumber(endurance, 1, 32767);
    if (!quantity) {
        return mistake();
    }
    options.quantity = *quantity;
    const QString modeName = line.value(mode);
    if (modeName != QLatin1String("capture") && modeName != QLatin1String("out")) {
        line.badValue(mode);
        return mistake();
    }
    options.mode =
        modeName == QLatin1String("out") ? EnduranceRun::Mode::Out : EnduranceRun::Mode::Capture;
    const std::optional<int> comNumber = line.wholeNumber(com, 1, 8);
    if (!comNumber) {
        return mistake();
    }
    options.comNumber = *comNumber;
    options.settings = line.value(settings);
    if (!lineSettings::combosFor(options.settings)) {
        line.badValue(settings);
        return mistake();
    }
    const std::optional<int> stall =
        line.wholeNumber(stallTimeout, EnduranceRun::kLowestStallLimitSeconds, 86400);
    if (!stall) {
        return mistake();
    }
    options.stallTimeoutSeconds = *stall;
    const std::optional<int> reconnectSeconds = line.wholeNumber(reconnect, 0, 86400);
    if (!reconnectSeconds) {
        return mistake();
    }
    options.reconnectSeconds = *reconnectSeconds;

    struct Output {
        const QCommandLineOption* option;
        QString* path;
    };
    const Output outputs[] = {{&log, &options.logPath},     {&csv, &options.csvPath},
                              {&junit, &options.junitPath}, {&metrics, &options.metricsPath},
                              {&chart, &options.chartPath}, {&capture, &request.capturePath}};
    for (const Output& output : outputs) {
        if (!line.isSet(*output.option) || output.option == &capture) {
            continue;
        }
        *output.path = line.value(*output.option);
        if (output.path->isEmpty() || output.path->endsWith(QLatin1Char('/'))) {
            line.badValue(*output.option);
            return mistake();
        }
    }
    if (!options.chartPath.isEmpty() && !options.chartPath.endsWith(QLatin1String(".svg")) &&
        !options.chartPath.endsWith(QLatin1String(".png"))) {
        line.badValue(chart);
        return mistake();
    }
    if (options.chartPath.endsWith(QLatin1String(".svg"))) {
        if (const std::optional<QString> reason = svgUnavailable()) {
            line.fail(QStringLiteral("--chart %1: %2").arg(options.chartPath, *reason));
            return mistake();
        }
    }
    for (const Output* first = std::begin(outputs); first != std::end(outputs); ++first) {
        for (const Output* second = first + 1; second != std::end(outputs); ++second) {
            if (!first->path->isEmpty() && !second->path->isEmpty() &&
                fileIdentity(*first->path) == fileIdentity(*second->path)) {
                line.fail(QStringLiteral("%1 and %2 name the same file, \"%3\"; each needs its own")
                              .arg(CommandLine::dashed(*first->option),
                                   CommandLine::dashed(*second->option), *second->path));
                return mistake();
            }
        }
    }
    request.logTimes = line.isSet(logTimes);
    if (request.logTimes && options.logPath.isEmpty()) {
        line.fail(QStringLiteral("--log-times goes with --log FILE"));
        return mistake();
    }
    options.resume = line.isSet(resume);
    options.overwrite = line.isSet(overwrite);
    if (options.resume && options.overwrite) {
        line.fail(
            QStringLiteral("--resume goes on with the records and --overwrite starts over; "
                           "give one of them"));
        return mistake();
    }
    if (options.resume && options.csvPath.isEmpty()) {
        line.fail(
            QStringLiteral("--resume needs --csv FILE, the cycle table of the run to "
                           "continue"));
        return mistake();
    }
    request.use = ConsoleRequest::Use::Endurance;
    return request;
}

}  // namespace k7
