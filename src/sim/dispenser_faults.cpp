// The faults by name and the simulator's control commands.

#include "sim/dispenser_model.h"

#include <QRegularExpression>

namespace k7::sim {

namespace {

struct FaultFlag {
    const char* name;
    bool DispenserFaults::*flag;
};

constexpr FaultFlag kFaultFlags[] = {
    {"no-answer", &DispenserFaults::noAnswer},
    {"nak", &DispenserFaults::nakAll},
    {"late-ack", &DispenserFaults::lateAck},
    {"short-reply", &DispenserFaults::shortReply},
    {"long-reply", &DispenserFaults::longReply},
    {"bad-header", &DispenserFaults::badHeader},
    {"bad-bcc", &DispenserFaults::badBcc},
    {"late-tail", &DispenserFaults::lateTail},
    {"jam", &DispenserFaults::jam},
    {"overlap", &DispenserFaults::overlap},
    {"capture-error", &DispenserFaults::captureError},
    {"alarm", &DispenserFaults::errorAlarm},
    {"bin-full", &DispenserFaults::binFull},
    {"empty", &DispenserFaults::stackerEmpty},
    {"unplug", &DispenserFaults::unplugged},
    {"stuck", &DispenserFaults::stuck},
};

const char* placeName(CardPlace place) {
    switch (place) {
        case CardPlace::None:
            return "none";
        case CardPlace::AtSensor3:
            return "at sensor 3";
        case CardPlace::AtSensor2:
            return "at sensor 2";
        case CardPlace::PastSensor3:
            return "past sensor 3";
        case CardPlace::AtSensor1:
            return "at sensor 1";
        case CardPlace::PastSensor2:
            return "past sensor 2";
        case CardPlace::AtDoor:
            return "in the door";
    }
    return "?";
}

}  // namespace

QStringList faultNames() {
    QStringList names;
    for (const FaultFlag& fault : kFaultFlags) {
        names.append(QString::fromLatin1(fault.name));
    }
    names.append(QStringLiteral("fail-every"));
    return names;
}

bool setFault(DispenserFaults& faults, const QString& name, bool on, int value) {
    if (name == QLatin1String("fail-every")) {
        if (value < 0) {
            return false;
        }
        faults.failEvery = on ? value : 0;
        return true;
    }
    for (const FaultFlag& fault : kFaultFlags) {
        if (name == QLatin1String(fault.name)) {
            if (name == QLatin1String("jam") && value != 0) {
                if (value != 2 && value != 3) {
                    return false;
                }
                faults.jamCode = static_cast<char>('0' + value);
            }
            faults.*(fault.flag) = on;
            return true;
        }
    }
    return false;
}

QStringList activeFaults(const DispenserFaults& faults) {
    QStringList names;
    for (const FaultFlag& fault : kFaultFlags) {
        if (faults.*(fault.flag)) {
            QString name = QString::fromLatin1(fault.name);
            if (fault.flag == &DispenserFaults::jam) {
                name += QStringLiteral("=") + QLatin1Char(faults.jamCode);
            }
            names.append(name);
        }
    }
    if (faults.failEvery > 0) {
        names.append(QStringLiteral("fail-every=%1").arg(faults.failEvery));
    }
    return names;
}

QString applyControlCommand(DispenserModel& model, const QString& line, bool* ok) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    auto answer = [ok](bool good, const QString& text) {
        if (ok != nullptr) {
            *ok = good;
        }
        return text;
    };
    auto number = [](const QString& text, bool* good) {
        const int value = text.toInt(good);
        *good = *good && value >= 0;
        return value;
    };
    const QString usage =
        QStringLiteral(
            "commands: status | fault NAME [on|off|N] | clear | cards N | bin N | unplug | plug "
            "| help; faults: %1")
            .arg(faultNames().join(QLatin1String(", ")));
    if (words.isEmpty()) {
        return answer(false, usage);
    }
    const QString verb = words.at(0).toLower();
    if (verb == QLatin1String("help")) {
        return answer(true, usage);
    }
    if (verb == QLatin1String("status") && words.size() == 1) {
        const QStringList faults = activeFaults(model.faults());
        return answer(
            true,
            QStringLiteral("status %1, cards %2, bin %3, card %4, dispensed out %5, captured %6, "
                           "%7 baud, door mode %8, faults: %9")
                .arg(QString::fromLatin1(model.advancedStatus()))
                .arg(model.cards())
                .arg(model.binCards())
                .arg(QString::fromLatin1(placeName(model.cardPlace())))
                .arg(model.cardsDispensedOut())
                .arg(model.cardsCaptured())
                .arg(model.baudRate())
                .arg(QLatin1Char(model.doorMode()))
                .arg(faults.isEmpty() ? QStringLiteral("none") : faults.join(QLatin1Char(' '))));
    }
    if (verb == QLatin1String("clear") && words.size() == 1) {
        model.faults() = DispenserFaults{};
        return answer(true, QStringLiteral("all faults off"));
    }
    if ((verb == QLatin1String("unplug") || verb == QLatin1String("plug")) && words.size() == 1) {
        model.faults().unplugged = verb == QLatin1String("unplug");
        return answer(true, model.faults().unplugged ? QStringLiteral("unplugged")
                                                     : QStringLiteral("plugged in"));
    }
    if ((verb == QLatin1String("cards") || verb == QLatin1String("bin")) && words.size() == 2) {
        bool good = false;
        const int value = number(words.at(1), &good);
        if (!good) {
            return answer(false, QStringLiteral("%1 needs a count of 0 or more").arg(verb));
        }
        if (verb == QLatin1String("cards")) {
            model.setCards(value);
        } else {
            model.setBinCards(value);
        }
        return answer(true, QStringLiteral("%1 %2").arg(verb).arg(value));
    }
    if (verb == QLatin1String("fault") && (words.size() == 2 || words.size() == 3)) {
        const QString name = words.at(1).toLower();
        const QString setting = words.size() == 3 ? words.at(2).toLower() : QStringLiteral("on");
        bool on = true;
        int value = 0;
        if (setting == QLatin1String("off")) {
            on = false;
        } else if (setting != QLatin1String("on")) {
            bool good = false;
            value = number(setting, &good);
            if (!good) {
                return answer(
                    false,
                    QStringLiteral("\"%1\" is neither on, off nor a number").arg(words.at(2)));
            }
            on = value != 0 || name != QLatin1String("fail-every");
        }
        if (name == QLatin1String("fail-every") && on && value == 0) {
            return answer(false, QStringLiteral("fail-every needs a count: fault fail-every 3"));
        }
        if (!setFault(model.faults(), name, on, value)) {
            return answer(false, QStringLiteral("no fault \"%1\" with that setting; faults: %2")
                                     .arg(words.at(1), faultNames().join(QLatin1String(", "))));
        }
        return answer(true, QStringLiteral("fault %1 %2")
                                .arg(name, on ? QStringLiteral("on") : QStringLiteral("off")));
    }
    return answer(false,
                  QStringLiteral("\"%1\" means nothing here; %2").arg(line.trimmed(), usage));
}

}  // namespace k7::sim
