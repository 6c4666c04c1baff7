#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace k7 {

// The device itself behind the name a COM number is mapped to: on Unix the device node with
// every symbolic link followed, so that /dev/ttyUSB0 and /dev/serial/by-id/... are one device;
// the name as it is when it leads nowhere (a device not plugged in yet). On Windows the port's
// own name, "COM3" for com3, \\.\COM3 and COM3:. Two runs are kept off one device by this
// name.
QString deviceBehind(const QString& device);

// Whether the device is there now, as the system sees it: for a run waiting for its adapter to
// come back, and for the window's "COM1 is back".
bool devicePresent(const QString& device);

// Whether a device is there now, as one answer for every part that watches for a device that
// went away: devicePresent, or what a test stands in for the system.
using DevicePresence = std::function<bool(const QString& device)>;

// The COM number the system itself gives the device, which the port map keeps: 3 for "COM3" on
// Windows. None where the system numbers no serial ports (Unix), and for any other name.
std::optional<int> systemComNumber(const QString& device);

}  // namespace k7
