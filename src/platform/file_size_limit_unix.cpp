#include "platform/file_size_limit.h"

#include <csignal>

namespace k7 {

void failWritesBeyondTheFileSizeLimit() {
    // Ignored, SIGXFSZ no longer ends the process: the write returns EFBIG ("File too large").
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace k7
