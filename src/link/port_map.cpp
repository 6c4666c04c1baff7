#include "link/port_map.h"

#include "link/serial_port.h"

#include <QCollator>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>

namespace k7 {

namespace {

// USB and ACM adapters come first: on a bench they are what the dispenser is plugged into.
int groupOf(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    if (name.startsWith(QLatin1String("ttyUSB"))) {
        return 0;
    }
    if (name.startsWith(QLatin1String("ttyACM"))) {
        return 1;
    }
    return 2;
}

}  // namespace

PortMap PortMap::build(const QStringList& explicitPorts, const QList<Detected>& detected,
                       QStringList* errors) {
    static const QRegularExpression pattern(QStringLiteral("^COM([1-8])=(.+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    PortMap map;
    for (const QString& text : explicitPorts) {
        const QRegularExpressionMatch match = pattern.match(text.trimmed());
        if (!match.hasMatch()) {
            if (errors != nullptr) {
                errors->append(QStringLiteral("\"%1\" is not COMn=DEVICE with n from %2 to %3")
                                   .arg(text)
                                   .arg(SerialPort::kFirstPort)
                                   .arg(SerialPort::kLastPort));
            }
            continue;
        }
        map.set(match.captured(1).toInt(), {match.captured(2), QString()});
    }

    QList<Detected> ordered = detected;
    QCollator natural;
    natural.setNumericMode(true);
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Detected& a, const Detected& b) {
        const int ga = groupOf(a.path);
        const int gb = groupOf(b.path);
        if (ga != gb) {
            return ga < gb;
        }
        return natural.compare(a.path, b.path) < 0;
    });

    int number = SerialPort::kFirstPort;
    for (const Detected& port : ordered) {
        const bool alreadyMapped =
            std::any_of(map.devices_.cbegin(), map.devices_.cend(),
                        [&](const Device& device) { return device.path == port.path; });
        if (alreadyMapped) {
            continue;
        }
        while (number <= SerialPort::kLastPort && map.devices_.contains(number)) {
            ++number;
        }
        if (number > SerialPort::kLastPort) {
            break;
        }
        map.set(number, {port.path, port.description});
    }
    return map;
}

QList<PortMap::Detected> PortMap::detectSystemPorts() {
    QList<Detected> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : available) {
        ports.append({info.systemLocation(), info.description()});
    }
    return ports;
}

std::optional<PortMap::Device> PortMap::device(int number) const {
    const auto found = devices_.constFind(number);
    if (found == devices_.cend()) {
        return std::nullopt;
    }
    return *found;
}

void PortMap::set(int number, Device device) {
    devices_.insert(number, std::move(device));
}

QString PortMap::describe(int number, const Device& device) {
    QString line = QStringLiteral("COM%1 = %2").arg(number).arg(device.path);
    if (!device.description.isEmpty()) {
        line += QStringLiteral(" (%1)").arg(device.description);
    }
    return line;
}

QStringList PortMap::describe() const {
    QStringList lines;
    for (auto it = devices_.cbegin(); it != devices_.cend(); ++it) {
        lines.append(describe(it.key(), it.value()));
    }
    return lines;
}

}  // namespace k7
