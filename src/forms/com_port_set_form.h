#pragma once

#include "forms/form.h"
#include "forms/initial_controls.h"
#include "link/port_map.h"

#include <functional>
#include <optional>

namespace k7 {

// Which device stands behind a port number now; nothing when none does.
using PortLookup = std::function<std::optional<PortMap::Device>(int number)>;

// The communication settings dialog "ComPortSetK7": the five editable combos `PortCombo`,
// `BaudCombo`, `ParityCombo`, `DatabitCombo`, `StopbitCombo` (the view writes typed or picked
// text with setText), the groups `Frame1` and `Frame2`, `Command1` OK and `Command2` Cancel.
// `PortDeviceLabel` (our own) tells which device the port combo's COM number stands for,
// "COM1 = /dev/ttyUSB0 (FT232R USB UART)" or "COM3 = no device"; it follows the port combo.
class ComPortSetK7Form : public Form {
    Q_OBJECT
public:
    explicit ComPortSetK7Form(PortLookup lookup = {}, QObject* parent = nullptr);

    static const InitialControls& initialControls();

    // The port number for an exact "COM1" to "COM8", else nothing.
    static std::optional<int> portNumber(const QString& comboText);

    // Unloading: the next time the dialog opens it shows its initial texts.
    void restoreInitialState();
    // Looks the port combo's device up again (ports come and go while the console runs).
    void refreshPortDevice();
    // The device behind a port number now, if any.
    std::optional<PortMap::Device> device(int number) const {
        return lookup_ ? lookup_(number) : std::nullopt;
    }

private:
    PortLookup lookup_;
};

}  // namespace k7
