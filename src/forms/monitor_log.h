#pragma once

#include <QString>

namespace k7 {

class Console;

// The buttons of the "Monitor" page: "Clear Data" and "Save to".
class MonitorLog {
public:
    explicit MonitorLog(Console& console) : console_(console) {}

    void ClearSDTDText_Click();
    void SaveSDTDText_Click();

    // The text of a saved log: leading and trailing blanks (the space character only) removed,
    // every line end written as CR LF.
    static QByteArray savedFileContent(const QString& log);

private:
    Console& console_;
};

}  // namespace k7
