#pragma once

namespace k7 {

// Writes what the system holds in its cache for the open file (a C runtime descriptor, as
// QFile::handle() gives) to the disk, and returns once the disk has it. Whether it worked.
bool flushToDisk(int fileHandle);

}  // namespace k7
