#include "status/statistics.h"

#include "forms/form.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace k7::statistics {

double leadingNumber(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t'))) {
        ++i;
    }
    const qsizetype start = i;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        ++i;
    }
    const auto isDigit = [&text](qsizetype at) {
        return text.at(at) >= QLatin1Char('0') && text.at(at) <= QLatin1Char('9');
    };
    qsizetype digits = 0;
    while (i < n && isDigit(i)) {
        ++i;
        ++digits;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(i)) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    bool ok = false;
    const double value = QStringView(text).mid(start, i - start).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

QString countedOneMore(const QString& counterText) {
    const double shown = std::floor(leadingNumber(counterText));
    constexpr double kLargest = static_cast<double>(std::numeric_limits<qint64>::max() / 2);
    const qint64 count = shown <= 0 ? 0 : static_cast<qint64>(std::min(shown, kLargest));
    return QString::number(count + 1);
}

std::optional<qint64> errorRateHundredths(double errors, double commands) {
    if (commands == 0) {
        return std::nullopt;
    }
    const double rate = errors / commands * 10000.0;
    if (!std::isfinite(rate)) {
        return std::nullopt;
    }
    constexpr double kLargest = 1e15;
    // The default rounding mode rounds ties to even.
    return static_cast<qint64>(std::nearbyint(std::clamp(rate, -kLargest, kLargest)));
}

QString rateText(qint64 hundredths) {
    const bool negative = hundredths < 0;
    const quint64 magnitude =
        negative ? 0 - static_cast<quint64>(hundredths) : static_cast<quint64>(hundredths);
    QString text = QString::number(magnitude / 100);
    const quint64 fraction = magnitude % 100;
    if (fraction != 0) {
        text += QLatin1Char('.');
        text += QString::number(fraction / 10);
        if (fraction % 10 != 0) {
            text += QString::number(fraction % 10);
        }
    }
    return negative ? QLatin1Char('-') + text : text;
}

void countOne(Form& form, const QString& label) {
    form.setText(label, countedOneMore(form.text(label)));
}

void recomputeRate(Form& form, const QString& errorLabel, const QString& commandLabel,
                   const QString& rateLabel) {
    const std::optional<qint64> rate = errorRateHundredths(leadingNumber(form.text(errorLabel)),
                                                           leadingNumber(form.text(commandLabel)));
    if (rate) {
        form.setText(rateLabel, rateText(*rate));
    }
}

}  // namespace k7::statistics
