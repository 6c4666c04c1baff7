#pragma once

#include <QString>

// The platform part of device_presence: a local serial device, which each platform names and
// finds in its own way. Each platform has its own device_presence_<platform>.cpp, which the
// build picks; network addresses are the shared part's.
namespace k7::detail {

QString localDeviceBehind(const QString& device);
bool localDevicePresent(const QString& device);

}  // namespace k7::detail
