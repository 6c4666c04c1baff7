#include "config/baud_rate_change.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"
#include "link/device_link.h"
#include "platform/prompts.h"

namespace k7 {

QString BaudRateChange::commandFor(const QString& rateText) {
    static const std::pair<const char*, const char*> kRates[] = {
        {"1200", "CS0"}, {"2400", "CS1"},  {"4800", "CS2"},
        {"9600", "CS3"}, {"19200", "CS4"}, {"38400", "CS5"},
    };
    for (const auto& [rate, command] : kRates) {
        if (rateText == QLatin1String(rate)) {
            return QString::fromLatin1(command);
        }
    }
    return QString();
}

void BaudRateChange::CSK7_Click() {
    MainWindowState& state = context_.state;
    if (!state.CommandIdle) {
        return;
    }
    state.CommandIdle = false;
    FakamainForm& form = context_.main;
    form.setText(FakamainControls::QuelmK7BACKVELUE, QString());
    form.clearItems(FakamainControls::ListK71);

    const QString rate = form.text(FakamainControls::cmbBautK7);
    // A rate not in the list is sent too, as a frame with no command text.
    if (context_.link.Host_Command_UnitK7(commandFor(rate)) == ExchangeResult::Ok) {
        context_.prompts.showMessage(QStringLiteral("Baud Rate Setting Success\r\nBaud Rate\r\n") +
                                         rate + QStringLiteral("\r\nPlease reset comm. port"),
                                     QStringLiteral("Information"), PromptIcon::Information);
        entries_.CloseComK7_Click();
    }
    state.CommandIdle = true;
}

}  // namespace k7
