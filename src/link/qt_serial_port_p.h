#pragma once

#include <QString>
#include <QtGlobal>

// The platform part of the QSerialPort adapter: what the adapter asks of the system that
// QSerialPort does not answer. Each platform has its own qt_serial_port_<platform>.cpp, which
// the build picks.
namespace k7::detail {

// Checks, before QSerialPort opens it, that the device mapped to COM`commPort` exists and that
// the user may read and write it: fails with NoSuchPort or PermissionDenied, with words that
// tell the operator what to do. QSerialPort's own PermissionError does not tell access refused
// from a device locked by another program; after this check it means the lock.
void checkDeviceBeforeOpen(int commPort, const QString& devicePath);

// Takes the open device for this process alone, whatever its name and whoever the user: an
// advisory lock on the device itself, which programs that lock the device rather than write a
// lock file respect too, and which root does not pass by as it passes the terminal's
// exclusive mode. False when another holds it.
bool lockOpenDevice(qintptr handle);

// The process that holds the device (the system's path, /dev/ttyUSB0) open for itself, as
// " (process 1234)", or empty when none can be named: the holder of a lock on the device
// itself, else the process a serial port's lock file names.
QString deviceHolder(const QString& systemPath);

}  // namespace k7::detail
