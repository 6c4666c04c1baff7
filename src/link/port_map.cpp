#include "link/port_map.h"
#include "link/device_presence.h"

#include "link/network_address.h"
#include "link/serial_port.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <future>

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

// Natural order: runs of digits compare by their value, so ttyS2 comes before ttyS10.
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a[endA].isDigit()) {
                ++endA;
            }
            while (endB < b.size() && b[endB].isDigit()) {
                ++endB;
            }
            const qulonglong numberA = a.mid(i, endA - i).toULongLong();
            const qulonglong numberB = b.mid(j, endB - j).toULongLong();
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

struct PortMap::Pending {
    QStringList explicitPorts;
    QMap<int, Device> given;  // what explicitPorts alone make
    std::shared_future<QList<Detected>> detected;
};

PortMap PortMap::build(const QStringList& explicitPorts, const QList<Detected>& detected,
                       QStringList* errors) {
    static const QRegularExpression pattern(QStringLiteral("^COM([1-8])=(.+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    PortMap map;
    for (const QString& text : explicitPorts) {
        const QRegularExpressionMatch match = pattern.match(text.trimmed());
        if (!match.hasMatch()) {
            if (errors != nullptr) {
                // One call: a "%1" in the operator's text stays as typed.
                errors->append(QStringLiteral("\"%1\" is not COMn=DEVICE with n from %2 to %3")
                                   .arg(text, QString::number(SerialPort::kFirstPort),
                                        QString::number(SerialPort::kLastPort)));
            }
            continue;
        }
        const QString device = match.captured(2);
        if (NetworkAddress::isNetwork(device)) {
            QString why;
            if (!NetworkAddress::parse(device, &why)) {
                if (errors != nullptr) {
                    errors->append(why);
                }
                continue;
            }
        }
        map.set(match.captured(1).toInt(), {device, QString()});
    }

    QList<Detected> ordered = detected;
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Detected& a, const Detected& b) {
        const int ga = groupOf(a.path);
        const int gb = groupOf(b.path);
        if (ga != gb) {
            return ga < gb;
        }
        return naturalLess(a.path, b.path);
    });

    QStringList mappedDevices;
    for (const Device& device : std::as_const(map.devices_)) {
        // The system reports local ports only: a network address is never one of them, and its
        // host name is not looked up while the command line is read.
        if (!NetworkAddress::isNetwork(device.path)) {
            mappedDevices.append(deviceBehind(device.path));
        }
    }
    // A port the system numbers itself (Windows' COM3) keeps its number, or has none here: the
    // operator finds it under the name the system and every other program give it.
    QList<Detected> unnumbered;
    for (const Detected& port : std::as_const(ordered)) {
        const std::optional<int> own = systemComNumber(port.path);
        if (!own) {
            unnumbered.append(port);
            continue;
        }
        const QString device = deviceBehind(port.path);
        if (*own > SerialPort::kLastPort || map.devices_.contains(*own) ||
            mappedDevices.contains(device)) {
            continue;
        }
        map.set(*own, {device, port.description});
        mappedDevices.append(device);
    }

    int number = SerialPort::kFirstPort;
    for (const Detected& port : std::as_const(unnumbered)) {
        const bool alreadyMapped = mappedDevices.contains(deviceBehind(port.path));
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

PortMap PortMap::buildLater(const QStringList& explicitPorts,
                            std::function<QList<Detected>()> detect) {
    std::shared_future<QList<Detected>> detected =
        std::async(std::launch::async, std::move(detect)).share();
    PortMap map;
    map.pending_ = std::make_shared<const Pending>(
        Pending{explicitPorts, build(explicitPorts, {}).devices_, std::move(detected)});
    return map;
}

void PortMap::settle() const {
    if (!pending_) {
        return;
    }
    QMap<int, Device> devices = build(pending_->explicitPorts, pending_->detected.get()).devices_;
    for (auto set = devices_.cbegin(); set != devices_.cend(); ++set) {
        devices.insert(set.key(), set.value());
    }
    devices_ = std::move(devices);
    pending_.reset();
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
    // A number set() or given keeps its device whatever the system lists.
    if (const auto set = devices_.constFind(number); set != devices_.cend()) {
        return *set;
    }
    if (pending_) {
        if (const auto given = pending_->given.constFind(number); given != pending_->given.cend()) {
            return *given;
        }
        settle();
    }
    const auto found = devices_.constFind(number);
    if (found == devices_.cend()) {
        return std::nullopt;
    }
    return *found;
}

void PortMap::set(int number, Device device) {
    devices_.insert(number, std::move(device));
}

bool PortMap::isEmpty() const {
    settle();
    return devices_.isEmpty();
}

QList<int> PortMap::networkPorts() const {
    QMap<int, Device> given = devices_;
    if (pending_) {
        for (auto entry = pending_->given.cbegin(); entry != pending_->given.cend(); ++entry) {
            if (!given.contains(entry.key())) {
                given.insert(entry.key(), entry.value());
            }
        }
    }
    QList<int> numbers;
    for (auto entry = given.cbegin(); entry != given.cend(); ++entry) {
        if (NetworkAddress::isNetwork(entry.value().path)) {
            numbers.append(entry.key());
        }
    }
    return numbers;
}

QString PortMap::describe(int number, const Device& device) {
    QString line = QStringLiteral("COM%1 = %2").arg(number).arg(device.path);
    QString description = device.description;
    if (description.isEmpty()) {
        if (const std::optional<NetworkAddress> address = NetworkAddress::parse(device.path)) {
            description = address->kind == NetworkAddress::Kind::Rfc2217
                              ? QStringLiteral("network, RFC 2217")
                              : QStringLiteral("raw TCP: the device server's line settings");
        }
    }
    if (!description.isEmpty()) {
        line += QStringLiteral(" (%1)").arg(description);
    }
    return line;
}

QStringList PortMap::describe() const {
    settle();
    QStringList lines;
    for (int number = SerialPort::kFirstPort; number <= SerialPort::kLastPort; ++number) {
        const auto found = devices_.constFind(number);
        lines.append(found != devices_.cend() ? describe(number, *found)
                                              : QStringLiteral("COM%1 = no device").arg(number));
    }
    return lines;
}

}  // namespace k7
