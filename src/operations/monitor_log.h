#pragma once

#include "context/handler_context.h"

#include <QString>

#include <optional>

namespace k7 {

// The buttons of the "Monitor" page: "Clear Data" and "Save to".
class MonitorLog {
public:
    MonitorLog(const HandlerContext& context, ConsoleServices& services)
        : context_(context), services_(services) {}

    void ClearSDTDText_Click();
    void SaveSDTDText_Click();

    // The text of a saved log: leading and trailing blanks (the space character only) removed,
    // every line end written as CR LF.
    static QByteArray savedFileContent(const QString& log);

private:
    HandlerContext context_;
    ConsoleServices& services_;
};

}  // namespace k7
