#include "link/network_address.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace k7 {

namespace {

const QLatin1String kRfc2217("rfc2217");
const QLatin1String kRaw("socket");

}  // namespace

bool NetworkAddress::isNetwork(const QString& device) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(device).hasMatch();
}

std::optional<NetworkAddress> NetworkAddress::parse(const QString& device, QString* why) {
    const auto fail = [&](const QString& reason) -> std::optional<NetworkAddress> {
        if (why != nullptr) {
            *why = QStringLiteral("\"%1\" is not a network port: %2").arg(device, reason);
        }
        return std::nullopt;
    };
    const qsizetype separator = device.indexOf(QLatin1String("://"));
    if (separator < 0) {
        return fail(QStringLiteral("it has no rfc2217:// or socket:// in front"));
    }
    const QString scheme = device.left(separator).toLower();
    NetworkAddress address;
    if (scheme == kRfc2217) {
        address.kind = Kind::Rfc2217;
    } else if (scheme == kRaw) {
        address.kind = Kind::Raw;
    } else {
        return fail(QStringLiteral("the console speaks rfc2217:// and socket://, not %1://")
                        .arg(device.left(separator)));
    }
    const QString rest = device.mid(separator + 3);
    // A host name of letters, digits, dots and hyphens, an IPv4 address, or an IPv6 address in
    // brackets; then the TCP port. Nothing else: no user, no path, no options.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9](?:[A-Za-z0-9.-]{0,252}))):"
                       "([0-9]{1,5})")));
    const QRegularExpressionMatch match = form.match(rest);
    if (!match.hasMatch()) {
        return fail(QStringLiteral("the address must be HOST:PORT, e.g. %1://192.168.1.20:7001")
                        .arg(scheme));
    }
    const QString bracketed = match.captured(1);
    if (!bracketed.isEmpty()) {
        if (QHostAddress(bracketed).protocol() != QAbstractSocket::IPv6Protocol) {
            return fail(QStringLiteral("[%1] is not an IPv6 address").arg(bracketed));
        }
        address.host = bracketed;
    } else {
        address.host = match.captured(2);
        if (address.host.contains(QLatin1String("..")) || address.host.endsWith(QLatin1Char('-'))) {
            return fail(QStringLiteral("%1 is not a host name").arg(address.host));
        }
    }
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535) {
        return fail(
            QStringLiteral("the TCP port %1 is not from 1 to 65535").arg(match.captured(3)));
    }
    address.port = static_cast<quint16>(port);
    return address;
}

QString NetworkAddress::scheme() const {
    return kind == Kind::Rfc2217 ? QString(kRfc2217) : QString(kRaw);
}

QString NetworkAddress::hostAndPort() const {
    const bool ipv6 = host.contains(QLatin1Char(':'));
    return (ipv6 ? QStringLiteral("[%1]").arg(host) : host) + QLatin1Char(':') +
           QString::number(port);
}

QString NetworkAddress::text() const {
    return scheme() + QLatin1String("://") + hostAndPort();
}

}  // namespace k7
