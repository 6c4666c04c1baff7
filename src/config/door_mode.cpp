#include "config/door_mode.h"

namespace k7 {

void DoorMode::SI() {}

void DoorMode::SIK7_Click() {}

void DoorMode::INK7_Click() {}

}  // namespace k7
