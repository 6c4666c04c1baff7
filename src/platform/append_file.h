#pragma once

#include <QFile>
#include <QString>

#include <optional>

namespace k7 {

// Opens the file, with the name it has, for reading and for appending unbuffered, creating it
// when needed and cutting it to nothing first when asked. Its name can be removed or replaced
// while it is open, on Windows as on Unix: a run removes a table it made but never used while
// still holding its lock. The system's reason when it cannot.
std::optional<QString> openForAppending(QFile& file, bool startEmpty);

}  // namespace k7
