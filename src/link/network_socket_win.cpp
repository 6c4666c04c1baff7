#include "link/network_socket_p.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace k7::detail {

namespace {

// The socket option TCP_MAXRT of Windows' own headers (ws2ipdef.h), which MinGW's do not name:
// how long, in seconds, the system retransmits unacknowledged data before it gives up.
constexpr int kMaxRetransmitTime = 5;

}  // namespace

void boundSilence(qintptr socket, std::chrono::milliseconds bound) {
    const auto handle = static_cast<SOCKET>(socket);
    // Windows counts the retransmission limit in whole seconds.
    const DWORD seconds = static_cast<DWORD>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    ::setsockopt(handle, IPPROTO_TCP, kMaxRetransmitTime, reinterpret_cast<const char*>(&seconds),
                 sizeof seconds);
}

void acknowledgeAtOnce(qintptr /*socket*/) {
    // Windows has no such switch for one socket; its delayed acknowledge stays.
}

}  // namespace k7::detail
