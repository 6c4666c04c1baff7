#pragma once

#include <QSize>
#include <QString>

#include <optional>

namespace k7 {

class CycleRecords;

// The size of the drawn chart, in pixels (an SVG's own units).
inline constexpr QSize kCycleChartSize{1000, 640};

// Draws the Cycles chart of the records, as the window's Cycles page draws it, into an SVG or
// PNG file (by its suffix), replacing the file atomically. Needs a QApplication (the caller
// makes one on the offscreen platform). An error text when it could not be written.
std::optional<QString> writeCycleChart(const CycleRecords& records, const QString& path);

}  // namespace k7
