#pragma once

#include <QApplication>
#include <QString>

#include <memory>

namespace k7 {

// The windows' application object, or, where no display can be opened, one line on standard
// error ("<program>: <noDisplay>") and the end of the process with exit status 2. Qt itself
// would abort with a message about platform plugins that an operator at a bench cannot act on.
std::unique_ptr<QApplication> openDisplay(int& argc, char** argv, const QString& program,
                                          const QString& noDisplay);

}  // namespace k7
