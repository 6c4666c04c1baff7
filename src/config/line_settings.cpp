#include "config/line_settings.h"

#include <array>
#include <span>
#include <utility>

namespace k7::lineSettings {

namespace {

struct Entry {
    const char* shown;
    const char* part;
};

constexpr Entry kBauds[] = {{"1200 bits/s", "1200"},   {"2400 bits/s", "2400"},
                            {"4800 bits/s", "4800"},   {"9600 bits/s", "9600"},
                            {"19200 bits/s", "19200"}, {"38400 bits/s", "38400"}};
constexpr Entry kParities[] = {{"Odd", "o"}, {"Even", "e"}, {"None", "n"}};
constexpr Entry kDataBits[] = {{"7 bits", "7"}, {"8 bits", "8"}};
constexpr Entry kStopBits[] = {{"1 bit", "1"}, {"2 bits", "2"}};

// Each combo's texts, and what each stands for in the settings text.
std::span<const Entry> entriesOf(Field field) {
    switch (field) {
        case Field::Baud:
            return kBauds;
        case Field::Parity:
            return kParities;
        case Field::DataBits:
            return kDataBits;
        case Field::StopBits:
            return kStopBits;
    }
    return {};
}

// The combo text for a part of the settings text; the letters in either case.
std::optional<QString> shownFor(Field field, QStringView value) {
    for (const auto& [shown, part] : entriesOf(field)) {
        if (value.compare(QLatin1String(part), Qt::CaseInsensitive) == 0) {
            return QString::fromLatin1(shown);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> valueOf(Field field, const QString& shown) {
    for (const auto& [text, part] : entriesOf(field)) {
        if (shown == QLatin1String(text)) {
            return QString::fromLatin1(part);
        }
    }
    return std::nullopt;
}

std::optional<QStringList> combosFor(const QString& settings) {
    // The baud rate, then one character each for the parity, the data bits and the stop bits.
    constexpr qsizetype kAfterTheBaudRate = 3;
    const qsizetype baudLength = settings.size() - kAfterTheBaudRate;
    if (baudLength < 1) {
        return std::nullopt;
    }
    const QStringView text(settings);
    const std::array<std::pair<Field, QStringView>, 4> parts = {{
        {Field::Baud, text.first(baudLength)},
        {Field::Parity, text.sliced(baudLength, 1)},
        {Field::DataBits, text.sliced(baudLength + 1, 1)},
        {Field::StopBits, text.sliced(baudLength + 2, 1)},
    }};
    QStringList combos;
    for (const auto& [field, part] : parts) {
        const std::optional<QString> shown = shownFor(field, part);
        if (!shown) {
            return std::nullopt;
        }
        combos.append(*shown);
    }
    return combos;
}

}  // namespace k7::lineSettings
