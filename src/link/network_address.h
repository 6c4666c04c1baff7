#pragma once

#include <QString>

#include <optional>

namespace k7 {

// A serial port on a device server across the network, as a COM number is mapped to it:
// "rfc2217://HOST:PORT" (the line settings sent to the server, the Telnet COM port option) or
// "socket://HOST:PORT" (raw TCP: the bytes alone, the server's own line settings). The address
// comes from the command line: it is checked for form here and used only as a host and a port.
struct NetworkAddress {
    enum class Kind { Rfc2217, Raw };

    Kind kind = Kind::Rfc2217;
    QString host;  // a host name, an IPv4 address, or an IPv6 address without its brackets
    quint16 port = 0;

    // Whether a device text names a network address at all (it has a scheme), well formed or
    // not: such a text is never a device path.
    static bool isNetwork(const QString& device);
    // The address, or why the text is no address, in words for the operator.
    static std::optional<NetworkAddress> parse(const QString& device, QString* why = nullptr);

    QString scheme() const;
    // "rfc2217://127.0.0.1:7001", "socket://[::1]:7002".
    QString text() const;
    // "127.0.0.1:7001", as sockets name it.
    QString hostAndPort() const;
    bool operator==(const NetworkAddress&) const = default;
};

}  // namespace k7
