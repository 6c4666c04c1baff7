#include "link/port_map.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("k7console"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test and demonstration console for the K7 card dispenser"));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Map a port number to a device, e.g. COM1=/dev/ttyUSB0 (repeatable)."),
        QStringLiteral("COMn=DEVICE"));
    parser.addOption(portOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList errors;
    const k7::PortMap map =
        k7::PortMap::build(parser.values(portOption), k7::PortMap::detectSystemPorts(), &errors);
    for (const QString& error : errors) {
        err << "k7console: " << error << Qt::endl;
    }
    if (!errors.isEmpty()) {
        return 2;
    }
    out << "Port map:" << Qt::endl;
    if (map.isEmpty()) {
        out << "  (no serial ports found; use --port COM1=/dev/ttyUSB0)" << Qt::endl;
    }
    for (const QString& line : map.describe()) {
        out << "  " << line << Qt::endl;
    }
    return 0;
}
