#include "link/device_presence.h"

#include "link/device_presence_p.h"
#include "link/network_address.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

namespace k7 {

namespace {

// How long a device server may take to accept before it counts as not there.
constexpr int kAcceptBound = 250;

}  // namespace

QString deviceBehind(const QString& device) {
    if (!NetworkAddress::isNetwork(device)) {
        return detail::localDeviceBehind(device);
    }
    std::optional<NetworkAddress> address = NetworkAddress::parse(device);
    if (!address) {
        return device;
    }
    // A host name and its address are one device server.
    if (QHostAddress(address->host).isNull()) {
        const QHostInfo found = QHostInfo::fromName(address->host);
        if (found.error() == QHostInfo::NoError && !found.addresses().isEmpty()) {
            address->host = found.addresses().constFirst().toString();
        }
    } else {
        // An IPv4 address written as IPv6 (::ffff:127.0.0.1) is that IPv4 address.
        const QHostAddress given(address->host);
        bool mapped = false;
        const quint32 ipv4 = given.toIPv4Address(&mapped);
        address->host = mapped ? QHostAddress(ipv4).toString() : given.toString();
    }
    address->host = address->host.toLower();
    return address->text();
}

bool devicePresent(const QString& device) {
    if (!NetworkAddress::isNetwork(device)) {
        return detail::localDevicePresent(device);
    }
    const std::optional<NetworkAddress> address = NetworkAddress::parse(device);
    if (!address) {
        return false;
    }
    // There when the server accepts; whether the dispenser behind it answers, the opening and
    // the detection find out.
    QTcpSocket socket;
    socket.connectToHost(address->host, address->port);
    const bool accepted = socket.waitForConnected(kAcceptBound);
    socket.abort();
    return accepted;
}

}  // namespace k7
