#include "forms/fakamain_form.h"

namespace k7 {

namespace {

ControlState caption(const QString& text) {
    ControlState state;
    state.text = text;
    return state;
}

ControlState disabledWith(const QString& text) {
    ControlState state;
    state.text = text;
    state.enabled = false;
    return state;
}

ControlState hidden(const QString& text = {}) {
    ControlState state;
    state.text = text;
    state.visible = false;
    return state;
}

ControlState combo(const QString& text, const QStringList& items, const QVariantList& data = {}) {
    ControlState state;
    state.text = text;
    state.items = items;
    state.itemData = data;
    return state;
}

InitialControls buildInitialControls() {
    InitialControls c;
    ControlState tabs;
    tabs.items = {QStringLiteral("Quelm-K7-003"), QStringLiteral("Monitor")};
    c.append({QStringLiteral("SSTab1"), tabs});
    c.append({QStringLiteral("Endprg"), caption(QStringLiteral("Exit"))});

    // First page.
    c.append({QStringLiteral("ComSetK7"), caption(QStringLiteral("Comm Setup"))});
    c.append({QStringLiteral("CloseComK7"), caption(QStringLiteral("Comm Close"))});
    c.append({QStringLiteral("Frame03"), caption(QStringLiteral("Status"))});
    c.append({QStringLiteral("ListK71"), ControlState{}});
    c.append({QStringLiteral("QuelmK7BACKLabel"),
              caption(QStringLiteral("Click Rf or AP, Return StatusValue"))});
    c.append({QStringLiteral("QuelmK7BACKVELUE"), ControlState{}});
    c.append({QStringLiteral("Frame01"), caption(QStringLiteral("Command"))});
    c.append({QStringLiteral("FakaK7"), disabledWith(QStringLiteral("Dispense(DC)"))});
    c.append({QStringLiteral("ShoukaK7"), disabledWith(QStringLiteral("Capture(CP)"))});
    c.append({QStringLiteral("INK7"), disabledWith(QStringLiteral("Door Set(NI)"))});
    c.append({QStringLiteral("RFK7"), disabledWith(QStringLiteral("Status(RF)"))});
    c.append({QStringLiteral("APK7"), disabledWith(QStringLiteral("Ad. Status(AP)"))});
    c.append({QStringLiteral("SIK7"), disabledWith(QStringLiteral("Door Status(SI)"))});
    c.append({QStringLiteral("CSK7"), disabledWith(QStringLiteral("Change Baud Rate(CS)"))});
    const QStringList rates = {QStringLiteral("1200"),  QStringLiteral("2400"),
                               QStringLiteral("4800"),  QStringLiteral("9600"),
                               QStringLiteral("19200"), QStringLiteral("38400")};
    QVariantList rateData;
    for (const QString& rate : rates) {
        rateData.append(rate.toInt());
    }
    c.append({QStringLiteral("cmbBautK7"), combo(QStringLiteral("9600"), rates, rateData)});
    c.append({QStringLiteral("RSK7"), disabledWith(QStringLiteral("Reset(RS)"))});
    c.append({QStringLiteral("FCK7"), disabledWith(QStringLiteral("Dispense(FC)"))});
    c.append({QStringLiteral("QuelmK7FcAdd"),
              combo(QStringLiteral("To the Door"),
                    {QStringLiteral("Stop at Sensor 3"), QStringLiteral("Stop at Sensor 2"),
                     QStringLiteral("Leave Sensor 3"), QStringLiteral("Leave Sensor 2"),
                     QStringLiteral("Stop at Sensor 1"), QStringLiteral("To the Door"),
                     QStringLiteral("Out")})});
    c.append({QStringLiteral("Frame02"), caption(QStringLiteral("Auto Test"))});
    c.append({QStringLiteral("AutofakaK7"), disabledWith(QStringLiteral("Auto Dispense"))});
    c.append({QStringLiteral("Frame06"), ControlState{}});
    ControlState doorAndCapture = caption(QStringLiteral("1 Door && Capture"));
    doorAndCapture.checked = true;
    c.append({QStringLiteral("OptionK72_0"), doorAndCapture});
    c.append({QStringLiteral("OptionK72_1"), caption(QStringLiteral("0 OUT of Door"))});
    c.append({QStringLiteral("CheckK71"), caption(QStringLiteral("Q'ty Setting"))});
    ControlState quantity = disabledWith(QStringLiteral("35"));
    quantity.background = QStringLiteral("Window");  // grey until "Q'ty Setting" is ticked
    c.append({QStringLiteral("TextK71"), quantity});
    c.append({QStringLiteral("AutostopK7"), disabledWith(QStringLiteral("Stop"))});
    c.append({QStringLiteral("Frame07"), caption(QStringLiteral("Dispense(DC/FC)"))});
    const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("LabelK71"), QStringLiteral("Card dispensing Command q'ty")},
        {QStringLiteral("LabelK75"), QStringLiteral("0")},
        {QStringLiteral("LabelK72"), QStringLiteral("Card Dispensing q'ty")},
        {QStringLiteral("LabelK76"), QStringLiteral("0")},
        {QStringLiteral("LabelK73"), QStringLiteral("Error q'ty")},
        {QStringLiteral("LabelK77"), QStringLiteral("0")},
        {QStringLiteral("LabelK74"), QStringLiteral("Error rate (%)")},
        {QStringLiteral("LabelK78"), QStringLiteral("0")},
    };
    for (const auto& [name, text] : labels) {
        c.append({name, caption(text)});
    }
    c.append({QStringLiteral("Frame08"), caption(QStringLiteral("Capture(CP)"))});
    const QList<QPair<QString, QString>> captureLabels = {
        {QStringLiteral("LabelK716"), QStringLiteral("Capture Command q'ty")},
        {QStringLiteral("LabelK712"), QStringLiteral("0")},
        {QStringLiteral("LabelK715"), QStringLiteral("Capture q'ty")},
        {QStringLiteral("LabelK711"), QStringLiteral("0")},
        {QStringLiteral("LabelK714"), QStringLiteral("Capture Error Rate")},
        {QStringLiteral("LabelK710"), QStringLiteral("0")},
        {QStringLiteral("LabelK713"), QStringLiteral("Error Rate (%)")},
        {QStringLiteral("LabelK79"), QStringLiteral("0")},
    };
    for (const auto& [name, text] : captureLabels) {
        c.append({name, caption(text)});
    }
    c.append({QStringLiteral("CLEARDATAK7"), caption(QStringLiteral("Set q'ty to Zero"))});
    c.append({QStringLiteral("OutAutoK7"), hidden(QStringLiteral("Dispense Card to door"))});
    c.append({QStringLiteral("Frame09"), caption(QStringLiteral("Card Dispenser"))});
    c.append({QStringLiteral("LabelK720"), caption(QStringLiteral("Pre-empty Point"))});
    c.append({QStringLiteral("LabelK719"), caption(QStringLiteral("Sensor 3"))});
    c.append({QStringLiteral("LabelK718"), caption(QStringLiteral("Sensor 2"))});
    c.append({QStringLiteral("LabelK717"), caption(QStringLiteral("Sensor 1"))});
    // The outline and the six stacker cards are drawn at load; the six card positions in the
    // path (LineK717 to LineK722) are hidden until a status reply places a card there.
    for (int i = 1; i <= 24; ++i) {
        const bool cardInPath = i >= 17 && i <= 22;
        c.append({QStringLiteral("LineK7%1").arg(i), cardInPath ? hidden() : ControlState{}});
    }

    // Second page, "Monitor".
    c.append({QStringLiteral("note1"), caption(QStringLiteral("Note"))});
    c.append(
        {QStringLiteral("note2"),
         caption(QStringLiteral("The monitor doesn't monitor auto running command of RF or AP."))});
    c.append(
        {QStringLiteral("note3"),
         caption(QStringLiteral("For checking the unit status, please use command of RF or AP"))});
    c.append({QStringLiteral("Check1"), caption(QStringLiteral("Record Data"))});
    c.append({QStringLiteral("ClearSDTDText"), caption(QStringLiteral("Clear Data"))});
    c.append({QStringLiteral("SaveSDTDText"), caption(QStringLiteral("Save to"))});
    c.append({QStringLiteral("RichTextBox1"), hidden()});

    c.append({QStringLiteral("StatusBarLine"), ControlState{}});
    c.append({QStringLiteral("DiagnosticsLine"), ControlState{}});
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
    static const QStringList names = {QStringLiteral("FakaK7"), QStringLiteral("ShoukaK7"),
                                      QStringLiteral("FCK7"),   QStringLiteral("AutofakaK7"),
                                      QStringLiteral("RSK7"),   QStringLiteral("CSK7"),
                                      QStringLiteral("APK7"),   QStringLiteral("RFK7"),
                                      QStringLiteral("INK7"),   QStringLiteral("SIK7")};
    return names;
}

const QStringList& FakamainForm::disconnectionButtons() {
    static const QStringList names = {
        QStringLiteral("FakaK7"),     QStringLiteral("ShoukaK7"),   QStringLiteral("FCK7"),
        QStringLiteral("AutofakaK7"), QStringLiteral("AutostopK7"), QStringLiteral("RSK7"),
        QStringLiteral("CSK7"),       QStringLiteral("RFK7"),       QStringLiteral("APK7"),
        QStringLiteral("INK7"),       QStringLiteral("SIK7")};
    return names;
}

const QStringList& FakamainForm::statisticsLabels() {
    static const QStringList names = {QStringLiteral("LabelK75"),  QStringLiteral("LabelK76"),
                                      QStringLiteral("LabelK77"),  QStringLiteral("LabelK78"),
                                      QStringLiteral("LabelK79"),  QStringLiteral("LabelK710"),
                                      QStringLiteral("LabelK711"), QStringLiteral("LabelK712")};
    return names;
}

void FakamainForm::setQuantitiesToZero() {
    for (const QString& name : statisticsLabels()) {
        setText(name, QStringLiteral("0"));
    }
}

}  // namespace k7
