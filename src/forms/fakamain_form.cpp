#include "forms/fakamain_form.h"

#include "forms/fakamain_controls.h"

namespace k7 {

namespace {

ControlState disabledWith(const QString& text) {
    ControlState state = caption(text);
    state.enabled = false;
    return state;
}

ControlState hidden(const QString& text = {}) {
    ControlState state = caption(text);
    state.visible = false;
    return state;
}

InitialControls buildInitialControls() {
    InitialControls c;
    ControlState tabs;
    tabs.items = {QStringLiteral("Quelm-K7-003"), QStringLiteral("Monitor")};
    c.append({FakamainControls::SSTab1, tabs});
    c.append({FakamainControls::Endprg, caption(QStringLiteral("Exit"))});

    // First page.
    c.append({FakamainControls::ComSetK7, caption(QStringLiteral("Comm Setup"))});
    c.append({FakamainControls::CloseComK7, caption(QStringLiteral("Comm Close"))});
    c.append({FakamainControls::Frame03, caption(QStringLiteral("Status"))});
    c.append({FakamainControls::ListK71, ControlState{}});
    c.append({FakamainControls::QuelmK7BACKLabel,
              caption(QStringLiteral("Click Rf or AP, Return StatusValue"))});
    c.append({FakamainControls::QuelmK7BACKVELUE, ControlState{}});
    c.append({FakamainControls::Frame01, caption(QStringLiteral("Command"))});
    c.append({FakamainControls::FakaK7, disabledWith(QStringLiteral("Dispense(DC)"))});
    c.append({FakamainControls::ShoukaK7, disabledWith(QStringLiteral("Capture(CP)"))});
    c.append({FakamainControls::INK7, disabledWith(QStringLiteral("Door Set(NI)"))});
    c.append({FakamainControls::RFK7, disabledWith(QStringLiteral("Status(RF)"))});
    c.append({FakamainControls::APK7, disabledWith(QStringLiteral("Ad. Status(AP)"))});
    c.append({FakamainControls::SIK7, disabledWith(QStringLiteral("Door Status(SI)"))});
    c.append({FakamainControls::CSK7, disabledWith(QStringLiteral("Change Baud Rate(CS)"))});
    const QStringList rates = {QStringLiteral("1200"),  QStringLiteral("2400"),
                               QStringLiteral("4800"),  QStringLiteral("9600"),
                               QStringLiteral("19200"), QStringLiteral("38400")};
    QVariantList rateData;
    for (const QString& rate : rates) {
        rateData.append(rate.toInt());
    }
    c.append({FakamainControls::cmbBautK7, combo(QStringLiteral("9600"), rates, rateData)});
    c.append({FakamainControls::RSK7, disabledWith(QStringLiteral("Reset(RS)"))});
    c.append({FakamainControls::FCK7, disabledWith(QStringLiteral("Dispense(FC)"))});
    c.append({FakamainControls::QuelmK7FcAdd,
              combo(QStringLiteral("To the Door"),
                    {QStringLiteral("Stop at Sensor 3"), QStringLiteral("Stop at Sensor 2"),
                     QStringLiteral("Leave Sensor 3"), QStringLiteral("Leave Sensor 2"),
                     QStringLiteral("Stop at Sensor 1"), QStringLiteral("To the Door"),
                     QStringLiteral("Out")})});
    c.append({FakamainControls::Frame02, caption(QStringLiteral("Auto Test"))});
    c.append({FakamainControls::AutofakaK7, disabledWith(QStringLiteral("Auto Dispense"))});
    c.append({FakamainControls::Frame06, ControlState{}});
    ControlState doorAndCapture = caption(QStringLiteral("1 Door && Capture"));
    doorAndCapture.checked = true;
    c.append({FakamainControls::OptionK72_0, doorAndCapture});
    c.append({FakamainControls::OptionK72_1, caption(QStringLiteral("0 OUT of Door"))});
    c.append({FakamainControls::CheckK71, caption(QStringLiteral("Q'ty Setting"))});
    ControlState quantity = disabledWith(QStringLiteral("35"));
    quantity.background = QStringLiteral("Window");  // grey until "Q'ty Setting" is ticked
    c.append({FakamainControls::TextK71, quantity});
    c.append({FakamainControls::AutostopK7, disabledWith(QStringLiteral("Stop"))});
    c.append({FakamainControls::Frame07, caption(QStringLiteral("Dispense(DC/FC)"))});
    const QList<QPair<QString, QString>> labels = {
        {FakamainControls::LabelK71, QStringLiteral("Card dispensing Command q'ty")},
        {FakamainControls::LabelK75, QStringLiteral("0")},
        {FakamainControls::LabelK72, QStringLiteral("Card Dispensing q'ty")},
        {FakamainControls::LabelK76, QStringLiteral("0")},
        {FakamainControls::LabelK73, QStringLiteral("Error q'ty")},
        {FakamainControls::LabelK77, QStringLiteral("0")},
        {FakamainControls::LabelK74, QStringLiteral("Error rate (%)")},
        {FakamainControls::LabelK78, QStringLiteral("0")},
    };
    for (const auto& [name, text] : labels) {
        c.append({name, caption(text)});
    }
    c.append({FakamainControls::Frame08, caption(QStringLiteral("Capture(CP)"))});
    const QList<QPair<QString, QString>> captureLabels = {
        {FakamainControls::LabelK716, QStringLiteral("Capture Command q'ty")},
        {FakamainControls::LabelK712, QStringLiteral("0")},
        {FakamainControls::LabelK715, QStringLiteral("Capture q'ty")},
        {FakamainControls::LabelK711, QStringLiteral("0")},
        {FakamainControls::LabelK714, QStringLiteral("Capture Error Rate")},
        {FakamainControls::LabelK710, QStringLiteral("0")},
        {FakamainControls::LabelK713, QStringLiteral("Error Rate (%)")},
        {FakamainControls::LabelK79, QStringLiteral("0")},
    };
    for (const auto& [name, text] : captureLabels) {
        c.append({name, caption(text)});
    }
    c.append({FakamainControls::CLEARDATAK7, caption(QStringLiteral("Set q'ty to Zero"))});
    c.append({FakamainControls::OutAutoK7, hidden(QStringLiteral("Dispense Card to door"))});
    c.append({FakamainControls::Frame09, caption(QStringLiteral("Card Dispenser"))});
    c.append({FakamainControls::LabelK720, caption(QStringLiteral("Pre-empty Point"))});
    c.append({FakamainControls::LabelK719, caption(QStringLiteral("Sensor 3"))});
    c.append({FakamainControls::LabelK718, caption(QStringLiteral("Sensor 2"))});
    c.append({FakamainControls::LabelK717, caption(QStringLiteral("Sensor 1"))});
    // The outline and the six stacker cards are drawn at load; the six card positions in the
    // path (LineK717 to LineK722) are hidden until a status reply places a card there.
    const QString lines[] = {
        FakamainControls::LineK71,  FakamainControls::LineK72,  FakamainControls::LineK73,
        FakamainControls::LineK74,  FakamainControls::LineK75,  FakamainControls::LineK76,
        FakamainControls::LineK77,  FakamainControls::LineK78,  FakamainControls::LineK79,
        FakamainControls::LineK710, FakamainControls::LineK711, FakamainControls::LineK712,
        FakamainControls::LineK713, FakamainControls::LineK714, FakamainControls::LineK715,
        FakamainControls::LineK716, FakamainControls::LineK717, FakamainControls::LineK718,
        FakamainControls::LineK719, FakamainControls::LineK720, FakamainControls::LineK721,
        FakamainControls::LineK722, FakamainControls::LineK723, FakamainControls::LineK724};
    const QStringList cardPositions = {FakamainControls::LineK717, FakamainControls::LineK718,
                                       FakamainControls::LineK719, FakamainControls::LineK720,
                                       FakamainControls::LineK721, FakamainControls::LineK722};
    for (const QString& line : lines) {
        c.append({line, cardPositions.contains(line) ? hidden() : ControlState{}});
    }

    // Second page, "Monitor".
    c.append({FakamainControls::note1, caption(QStringLiteral("Note"))});
    c.append(
        {FakamainControls::note2,
         caption(QStringLiteral("The monitor doesn't monitor auto running command of RF or AP."))});
    c.append(
        {FakamainControls::note3,
         caption(QStringLiteral("For checking the unit status, please use command of RF or AP"))});
    c.append({FakamainControls::Check1, caption(QStringLiteral("Record Data"))});
    c.append({FakamainControls::ClearSDTDText, caption(QStringLiteral("Clear Data"))});
    c.append({FakamainControls::SaveSDTDText, caption(QStringLiteral("Save to"))});
    c.append({FakamainControls::RichTextBox1, hidden()});

    c.append({FakamainControls::StatusBarLine, ControlState{}});
    c.append({FakamainControls::UnansweredLine, ControlState{}});
    c.append({FakamainControls::DiagnosticsLine, ControlState{}});
    return c;
}

}  // namespace

FakamainForm::FakamainForm(QObject* parent) : Form(QStringLiteral("Fakamain"), parent) {
    declareControls(*this, initialControls());
}

const InitialControls& FakamainForm::initialControls() {
    static const InitialControls controls = buildInitialControls();
    return controls;
}

const QStringList& FakamainForm::connectionButtons() {
    static const QStringList names = {FakamainControls::FakaK7, FakamainControls::ShoukaK7,
                                      FakamainControls::FCK7,   FakamainControls::AutofakaK7,
                                      FakamainControls::RSK7,   FakamainControls::CSK7,
                                      FakamainControls::APK7,   FakamainControls::RFK7,
                                      FakamainControls::INK7,   FakamainControls::SIK7};
    return names;
}

const QStringList& FakamainForm::disconnectionButtons() {
    static const QStringList names = {
        FakamainControls::FakaK7,     FakamainControls::ShoukaK7,   FakamainControls::FCK7,
        FakamainControls::AutofakaK7, FakamainControls::AutostopK7, FakamainControls::RSK7,
        FakamainControls::CSK7,       FakamainControls::RFK7,       FakamainControls::APK7,
        FakamainControls::INK7,       FakamainControls::SIK7};
    return names;
}

const QStringList& FakamainForm::statisticsLabels() {
    static const QStringList names = {FakamainControls::LabelK75,  FakamainControls::LabelK76,
                                      FakamainControls::LabelK77,  FakamainControls::LabelK78,
                                      FakamainControls::LabelK79,  FakamainControls::LabelK710,
                                      FakamainControls::LabelK711, FakamainControls::LabelK712};
    return names;
}

void FakamainForm::setQuantitiesToZero() {
    for (const QString& name : statisticsLabels()) {
        setText(name, QStringLiteral("0"));
    }
}

void FakamainForm::disableDispenseAndCapture() {
    setEnabled(FakamainControls::FakaK7, false);
    setEnabled(FakamainControls::ShoukaK7, false);
}

}  // namespace k7
