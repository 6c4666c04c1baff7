#pragma once

#include <QString>

#include <optional>

namespace k7 {

// The results files of a run (JUnit report, metrics, chart) are replaced whole at the end and
// on the way. One that exists already is replaced only when it is an earlier result of the
// same kind, from this console: never a cycle table, a log or someone's picture named by
// mistake.
enum class ResultKind { JUnit, Metrics, Chart };

// "a JUnit report", "a metrics file", "a chart"
QString resultKindName(ResultKind kind);

// Nothing when the file may be replaced (missing, empty, or an earlier result of this kind);
// otherwise what it holds, in a few words ("a cycle table of 63 records", "2,310 bytes of
// something else").
std::optional<QString> notAnEarlierResult(ResultKind kind, const QString& path);

}  // namespace k7
