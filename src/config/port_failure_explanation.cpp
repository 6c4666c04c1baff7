/*
 * Tells the operator of a port failure in one way at most: a caution box for two codes met while
 * opening, the status bar line for other codes, and nothing for a port that is not open.
 */
#include "config/port_failure_explanation.h"

#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "platform/prompts.h"

namespace k7 {

void explainPortFailure(const PortFault& fault, FakamainForm& main, Prompts& prompts) {
    const QString caution = QStringLiteral("Caution");
    // The site counts too: NoSuchPort met outside opening skips both boxes and ends in the status
    // bar line.
    if (fault.site == PortFaultSite::Opening && fault.code() == PortFailure::NoSuchPort) {
        prompts.showMessage(
            QStringLiteral("Invalid Comm. Port Selection, Please Select Valid Comm. Port"), caution,
            PromptIcon::Exclamation);
    } else if (fault.site == PortFaultSite::Opening && fault.code() == PortFailure::PortInUse) {
        prompts.showMessage(QStringLiteral("The Comm. Port has been Used for One Quipment, "
                                           "Please Select Another Comm. Port"),
                            caution, PromptIcon::Exclamation);
    } else if (fault.code() != PortFailure::PortNotOpen) {
        main.setText(FakamainControls::StatusBarLine, fault.failure.message());
    }
}

}  // namespace k7
