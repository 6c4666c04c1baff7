#pragma once

namespace k7 {

class FakamainForm;
class Prompts;
struct PortFault;

// What the operator is told of a port failure, before anything reacts to it. Opening a port
// number with no usable device behind it (8002) or a port held by another program (8005) has a
// "Caution" box of its own; a port that is not open (8018) is told by the exchange's own box,
// or not at all while opening; any other failure leaves the system's reason in the main
// window's status bar line, which names the device and what to do about it.
void explainPortFailure(const PortFault& fault, FakamainForm& main, Prompts& prompts);

}  // namespace k7
