#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace k7 {

class Form;

// The dispense and capture statistics. The counts live only in the texts of their value
// labels on the main window; there is no other copy.
namespace statistics {

// The number a text begins with: leading blanks skipped, an optional sign, digits and an
// optional fraction. 0 when the text does not begin with a number.
double leadingNumber(const QString& text);

// The text of a counter after one more was counted: "41" becomes "42", "0" becomes "1".
QString countedOneMore(const QString& counterText);

// Errors per command in hundredths of a percent, rounded to the nearest, ties to even. Nothing
// when no command was counted. Not limited to 327.67 %: errors reported for movements that no
// counted command started can push the rate above 100 %, and the true figure is shown.
std::optional<qint64> errorRateHundredths(double errors, double commands);

// A rate in hundredths of a percent in its shortest decimal form: 3333 is "33.33", 1250 is
// "12.5", 10000 is "100", 0 is "0".
QString rateText(qint64 hundredths);

// Counts one into a value label of the form.
void countOne(Form& form, const QString& label);

// Recomputes a rate label from an error label and a command label; a zero command count
// leaves the rate label as it is.
void recomputeRate(Form& form, const QString& errorLabel, const QString& commandLabel,
                   const QString& rateLabel);

}  // namespace statistics

}  // namespace k7
