// Arbitrary text where the console reads settings the operator types or passes on the command
// line: the line settings text ("9600n81"), the "--port COMn=DEVICE" options with the detected
// ports, and the five combo texts of the communication settings dialog. Besides not crashing,
// whatever these accept must be usable as it stands.

#include "config/comm_settings_dialog.h"
#include "forms/com_port_set_form.h"
#include "link/port_map.h"
#include "link/serial_port.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <variant>

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void lineSettings(const QString& text) {
    const std::optional<k7::LineSettings> parsed = k7::LineSettings::parse(text);
    if (!parsed) {
        return;
    }
    require(parsed->baudRate > 0);
    require(parsed->parity == 'n' || parsed->parity == 'e' || parsed->parity == 'o');
    require(parsed->dataBits >= 5 && parsed->dataBits <= 8);
    require(parsed->stopBits == 1 || parsed->stopBits == 2);
    // The settings written back out read the same.
    require(k7::LineSettings::parse(parsed->text()) == parsed);
}

// Lines starting with '@' are ports the system reports ("@/dev/ttyUSB0<TAB>description"); the
// others are "--port" values.
void portMap(const QStringList& lines) {
    QStringList explicitPorts;
    QList<k7::PortMap::Detected> detected;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('@'))) {
            detected.append(
                {line.mid(1).section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1)});
        } else {
            explicitPorts.append(line);
        }
    }
    QStringList errors;
    const k7::PortMap map = k7::PortMap::build(explicitPorts, detected, &errors);
    require(map.describe().size() <= k7::SerialPort::kLastPort);
    for (int number = 0; number <= k7::SerialPort::kLastPort + 1; ++number) {
        const bool inRange =
            number >= k7::SerialPort::kFirstPort && number <= k7::SerialPort::kLastPort;
        require(inRange || !map.device(number).has_value());
    }
}

void combos(const QStringList& lines) {
    const auto text = [&lines](int i) { return i < lines.size() ? lines.at(i) : QString(); };
    const auto mapped =
        k7::CommSettingsDialog::mapCombos(text(0), text(1), text(2), text(3), text(4));
    if (const auto* choice = std::get_if<k7::CommSettingsDialog::Choice>(&mapped)) {
        require(choice->portNumber >= k7::SerialPort::kFirstPort &&
                choice->portNumber <= k7::SerialPort::kLastPort);
        // What OK hands the port must be a settings text the port takes.
        require(k7::LineSettings::parse(choice->settings).has_value());
    }
    const std::optional<int> number = k7::ComPortSetK7Form::portNumber(text(0));
    require(!number ||
            (*number >= k7::SerialPort::kFirstPort && *number <= k7::SerialPort::kLastPort));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    static int argc = 1;
    static char name[] = "fuzz_settings_text";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    const QStringList lines = text.split(QLatin1Char('\n'));

    lineSettings(text);
    lineSettings(QString::fromLatin1(bytes));
    for (const QString& line : lines) {
        lineSettings(line);
    }
    portMap(lines);
    combos(lines);
    return 0;
}
