#pragma once

namespace k7 {

// A file that may grow no further (a limit on the size of the files the process writes, as
// `ulimit -f` sets) makes the write that would grow it fail, as a full disk does, so that the
// program tells which file and why and keeps what it wrote, instead of being ended by the
// system with nothing said. Called once, early.
void failWritesBeyondTheFileSizeLimit();

}  // namespace k7
