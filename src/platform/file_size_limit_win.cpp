#include "platform/file_size_limit.h"

namespace k7 {

// Windows sets no limit on the size of the files a process writes: a write that cannot grow a
// file fails as a full disk does, with nothing to switch.
void failWritesBeyondTheFileSizeLimit() {}

}  // namespace k7
