#pragma once

#include <QtGlobal>

#include <chrono>

// The platform part of the network port: what it asks of the system that Qt Network does not
// offer. Each platform has its own network_socket_<platform>.cpp, which the build picks.
namespace k7::detail {

// Makes the connected socket give up once the bytes it sent have gone unacknowledged for
// `bound` (a network gone silent), and probe an idle connection, rather than retry for the
// many minutes the system would on its own. What the system cannot do it leaves; the exchanges'
// own deadlines still hold.
void boundSilence(qintptr socket, std::chrono::milliseconds bound);

// Has the socket acknowledge what comes next at once rather than after the system's usual
// delay: a device server that holds its next answer until the last one is acknowledged (Nagle's
// rule) would otherwise wait tens of milliseconds for each. Asked again before each wait.
void acknowledgeAtOnce(qintptr socket);

}  // namespace k7::detail
