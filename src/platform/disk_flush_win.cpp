/*
 * Turns the C runtime descriptor into the Windows handle FlushFileBuffers needs; either step
 * failing gives false.
 */
#include "platform/disk_flush.h"

#include <io.h>
#include <windows.h>

namespace k7 {

bool flushToDisk(int fileHandle) {
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fileHandle));
    return file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file) != 0;
}

}  // namespace k7
