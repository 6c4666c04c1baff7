#include "link/network_socket_p.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace k7::detail {

void boundSilence(qintptr socket, std::chrono::milliseconds bound) {
    const int fd = static_cast<int>(socket);
    const auto userTimeout = static_cast<unsigned int>(bound.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    // An idle connection is probed each second; the user timeout above ends it when the probes
    // go unanswered.
    const int idle = 1;
    const int interval = 1;
    const int count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void acknowledgeAtOnce(qintptr socket) {
    const int on = 1;
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace k7::detail
