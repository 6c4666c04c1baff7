/*
 * Checks an unattended run's options against fixed limits and each other, and derives the names
 * and the cycle-closing operation from them. The first problem found is the one returned, so a
 * value out of range is told before a clash of options.
 */
#include "unattended/endurance_options.h"

#include "config/line_settings.h"

namespace k7 {

std::optional<EnduranceOptions::Problem> EnduranceOptions::problem() const {
    if (!lineSettings::combosFor(settings)) {
        return Problem{EnduranceExitStatus::kSetupFailed,
                       QStringLiteral("the settings \"%1\" are not usable; e.g. 9600n81 (1200 to "
                                      "38400 baud, parity n, o or e, 7 or 8 data bits, 1 or 2 "
                                      "stop bits)")
                           .arg(settings)};
    }
    if (quantity < 1 || quantity > 32767) {
        return Problem{EnduranceExitStatus::kSetupFailed,
                       QStringLiteral("the quantity must be 1 to 32767")};
    }
    // The limit itself is allowed: 6 passes, 5 is refused.
    if (stallTimeoutSeconds < kLowestStallLimitSeconds) {
        return Problem{EnduranceExitStatus::kSetupFailed,
                       QStringLiteral("the stall limit must be at least %1 seconds, the automatic "
                                      "test's own pause between two steps")
                           .arg(kLowestStallLimitSeconds)};
    }
    // prepareRecordFiles looks at resume alone when it decides whether to empty the table, so with
    // both set the overwrite would go unheeded.
    if (resume && overwrite) {
        return Problem{
            EnduranceExitStatus::kUsage,
            QStringLiteral("--resume goes on with the records, --overwrite starts over: not both")};
    }
    if (resume && csvPath.isEmpty()) {
        return Problem{EnduranceExitStatus::kUsage,
                       QStringLiteral("going on with a run needs the cycle table it left (--csv)")};
    }
    return std::nullopt;
}

QString EnduranceOptions::modeName() const {
    return mode == Mode::Capture ? QStringLiteral("capture") : QStringLiteral("out");
}

QString EnduranceOptions::portName() const {
    return QStringLiteral("COM%1").arg(comNumber);
}

// EnduranceProgress counts a cycle only on a successful record of this operation: in capture mode
// a good dispense leaves the cycle open.
CardOperation EnduranceOptions::closesCycle() const {
    return mode == Mode::Capture ? CardOperation::Capture : CardOperation::Dispense;
}

}  // namespace k7
