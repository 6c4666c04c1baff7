/*
 * fsync takes the C descriptor as it is; any error becomes false.
 */
#include "platform/disk_flush.h"

#include <unistd.h>

namespace k7 {

bool flushToDisk(int fileHandle) {
    return ::fsync(fileHandle) == 0;
}

}  // namespace k7
