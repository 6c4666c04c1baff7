#pragma once

#include <QString>

namespace k7 {

// The object names of the Cycles page's controls that handlers reach: its one button.
namespace CyclesPageControls {

inline const QString ExportCsv = QStringLiteral("ExportCsv");  // "Export CSV" button

}  // namespace CyclesPageControls

}  // namespace k7
