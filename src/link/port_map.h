#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace k7 {

// Which device stands behind "COM1" to "COM8". Ports given on the command line win. A port the
// system numbers itself (Windows' COM3) keeps that number, or none above COM8; the remaining
// numbers go to the other serial ports the system reports (Unix's) in a stable order: USB and
// ACM adapters first, then built-in ports, each group in natural order (ttyS2 before ttyS10). A
// detected port that a given one names already, directly or through symbolic links
// (/dev/serial/by-id/…), gets no number of its own.
class PortMap {
public:
    struct Device {
        QString path;         // "/dev/ttyUSB0"
        QString description;  // "FT232R USB UART"; may be empty
        bool operator==(const Device&) const = default;
    };

    // A serial port the system reports.
    struct Detected {
        QString path;
        QString description;
    };

    // Builds the map from "COMn=DEVICE" texts and the detected ports. Malformed texts are
    // described in errors (when given) and left out.
    static PortMap build(const QStringList& explicitPorts, const QList<Detected>& detected,
                         QStringList* errors = nullptr);
    // As build(explicitPorts, detect()), with detect() asked on a thread of its own from now
    // on: the system takes longer to list its serial ports than the console takes to show its
    // first window. A number given or set() is answered at once, since nothing the system lists
    // can take it; any other read waits for the list. Copies share the list the thread makes and
    // each settles on its own; a map is read on one thread, as any value is.
    static PortMap buildLater(const QStringList& explicitPorts,
                              std::function<QList<Detected>()> detect = detectSystemPorts);
    // The serial ports the system reports now.
    static QList<Detected> detectSystemPorts();

    std::optional<Device> device(int number) const;
    void set(int number, Device device);
    bool isEmpty() const;

    // "COM1 = /dev/ttyUSB0 (FT232R USB UART)"; a line for each number from COM1 to COM8, in
    // order, "COM5 = no device" for a number that has none (as the settings dialog says it).
    static QString describe(int number, const Device& device);
    QStringList describe() const;

private:
    struct Pending;
    // Builds the map once the system's list is in, the ports set() so far on top.
    void settle() const;

    mutable std::shared_ptr<const Pending> pending_;  // until the first read after buildLater()
    mutable QMap<int, Device> devices_;
};

}  // namespace k7
