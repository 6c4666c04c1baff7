#pragma once

#include "context/handler_context.h"
#include "forms/door_dialog_forms.h"

namespace k7 {

// Card entry ("door") mode: "Door Status(SI)" reads the mode and shows it in the door status
// dialog; "Door Set(NI)" reads it, lets the operator choose a new one in the door setting
// dialog and sends it.
class DoorMode {
public:
    // The door dialogs take their clicks from dialogClicks, which outlives this.
    DoorMode(const HandlerContext& context, const DoorDialogClicks& dialogClicks)
        : context_(context), dialogClicks_(dialogClicks) {}

    // Reads the door mode into DoorSetting.
    void SI();
    void SIK7_Click();
    void INK7_Click();

private:
    // Asks the dispenser for its door mode and logs the reply; a well-formed reply goes into
    // DoorSetting. Tells whether one did. Runs while CommandIdle is held.
    bool readDoorSetting();
    // Takes CommandIdle; false when another handler is talking to the dispenser.
    bool takeCommandIdle();

    HandlerContext context_;
    const DoorDialogClicks& dialogClicks_;
};

}  // namespace k7
