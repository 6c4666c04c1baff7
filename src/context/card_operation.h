#pragma once

namespace k7 {

// The two movements whose outcome the console follows.
enum class CardOperation { Dispense, Capture };

}  // namespace k7
