#include "status/status_codes.h"

#include "context/main_window_state.h"
#include "forms/fakamain_controls.h"
#include "forms/fakamain_form.h"

namespace k7 {

namespace {

const QString kStackerEmpty = QStringLiteral("Stacker Is Empty");
const QString kPreEmpty = QStringLiteral("Stacker Is Pre-empty");
const QString kClipCard = QStringLiteral("Card Dispenser Clip Card");
const QString kOverlapped = QStringLiteral("Card Overlapped");

const QString kStackerWall = FakamainControls::LineK717;
const QString kSensors3And2 = FakamainControls::LineK718;
const QString kSensor2 = FakamainControls::LineK719;
const QString kBetweenSensors2And1 = FakamainControls::LineK720;
const QString kSensor1 = FakamainControls::LineK721;
const QString kOutOfExit = FakamainControls::LineK722;

// Targets of the last dispense.
constexpr qint32 kLeaveSensor3 = 2;
constexpr qint32 kLeaveSensor2 = 3;
constexpr qint32 kStopAtSensor2 = 1;
constexpr qint32 kStopAtSensor1 = 4;
constexpr qint32 kToTheDoor = 5;

}  // namespace

StatusCodes::StatusCodes(const HandlerContext& context, HandlerEntries& entries,
                         StatusEvents& events)
    : context_(context), cardPath_(context.main), outcomes_(context, entries, events) {}

void StatusCodes::addLine(const QString& line) {
    context_.main.addItem(FakamainControls::ListK71, line);
}

void StatusCodes::setAllowed(bool dispense, bool capture) {
    context_.program.DispenseAllowed = dispense;
    context_.program.CaptureAllowed = capture;
}

void StatusCodes::AP_Status_ProcessK7(const QString& alarmCode, const QString& operationCode,
                                      const QString& stackerCode, const QString& positionCode) {
    context_.main.clearItems(FakamainControls::ListK71);
    handleAlarmCode(alarmCode);
    if (outcomes_.handleAdvancedOperationCode(operationCode)) {
        // A movement is still running: what the stacker and the path show waits for its end.
        return;
    }
    handleAdvancedStackerCode(stackerCode);
    handlePositionCode(positionCode, true);
}

void StatusCodes::RF_Status_ProcessK7(const QString& operationCode, const QString& stackerCode,
                                      const QString& positionCode) {
    context_.main.clearItems(FakamainControls::ListK71);
    outcomes_.handleOperationCode(operationCode);
    handleStackerCode(stackerCode);
    handlePositionCode(positionCode, false);
}

void StatusCodes::handleAlarmCode(const QString& code) {
    if (code == QLatin1String("1")) {
        addLine(QStringLiteral("Error Card Bin Is Full"));
    } else if (code == QLatin1String("2")) {
        addLine(QStringLiteral("Dispenser Error Alarm"));
        // The buttons follow at the next poll.
        setAllowed(false, false);
    }
}

void StatusCodes::handleAdvancedStackerCode(const QString& code) {
    if (code == QLatin1String("0")) {
        cardPath_.LineHigh_displayK7(true);
        cardPath_.LineLow_displayK7(true);
    } else if (code == QLatin1String("1")) {
        addLine(kPreEmpty);
        setAllowed(true, false);
        cardPath_.LineHigh_displayK7(false);
    } else if (code == QLatin1String("2") || code == QLatin1String("3")) {
        addLine(kClipCard);
        setAllowed(false, false);
        context_.main.disableDispenseAndCapture();
    } else if (code == QLatin1String("4")) {
        addLine(kOverlapped);
        setAllowed(false, false);
        context_.main.disableDispenseAndCapture();
    }
}

void StatusCodes::handleStackerCode(const QString& code) {
    if (code == QLatin1String("0")) {
        cardPath_.LineHigh_displayK7(true);
        cardPath_.LineLow_displayK7(true);
    } else if (code == QLatin1String("1")) {
        cardPath_.LineHigh_displayK7(false);
        addLine(kPreEmpty);
    } else if (code == QLatin1String("2") || code == QLatin1String("3")) {
        addLine(kClipCard);
    } else if (code == QLatin1String("4")) {
        addLine(kOverlapped);
    }
}

void StatusCodes::handlePositionCode(const QString& code, bool advanced) {
    const qint32 target = context_.state.DispenseType;
    if (code.size() != 1) {
        return;
    }
    switch (code.at(0).unicode()) {
        case '0':
            cardPath_.noCardInPath();
            setAllowed(true, false);
            break;
        case '1':
            if (target == kToTheDoor) {
                cardPath_.cardAt(kOutOfExit);
            }
            if (target == kLeaveSensor2) {
                cardPath_.cardAt(kSensor1);
            }
            addLine(QStringLiteral("Card Stopped at the Door"));
            setAllowed(false, true);
            break;
        case '2':
            if (target == kLeaveSensor3) {
                cardPath_.cardAt(kSensor2);
            }
            setAllowed(false, true);
            break;
        case '3':
            if (target == kStopAtSensor1) {
                cardPath_.cardAt(kBetweenSensors2And1);
            }
            addLine(QStringLiteral("Card Stopped at the Reading Position"));
            setAllowed(false, true);
            break;
        case '4':
            cardPath_.cardAt(kStackerWall);
            addLine(QStringLiteral("Card Pre-dispense"));
            addLine(QStringLiteral("Waiting for Dispensing"));
            setAllowed(true, false);
            break;
        case '6':
            if (target == kStopAtSensor2 || target == kLeaveSensor3) {
                cardPath_.cardAt(kSensors3And2);
            }
            setAllowed(false, true);
            break;
        case '8':
            cardPath_.LineHigh_displayK7(false);
            cardPath_.LineLow_displayK7(false);
            cardPath_.noCardInPath();
            addLine(kStackerEmpty);
            setAllowed(false, false);
            break;
        case '9':
            cardPath_.LineHigh_displayK7(false);
            cardPath_.LineLow_displayK7(false);
            cardPath_.cardAt(kOutOfExit);
            addLine(kStackerEmpty);
            setAllowed(false, true);
            break;
        case 'A':
            cardPath_.cardAt(kSensor2);
            setAllowed(advanced, true);
            break;
        case 'B':
            addLine(kStackerEmpty);
            cardPath_.cardAt(kBetweenSensors2And1);
            setAllowed(advanced, true);
            break;
        case 'C':
            addLine(kStackerEmpty);
            cardPath_.cardAt(kStackerWall);
            setAllowed(advanced, true);
            break;
        case 'E':
            addLine(kStackerEmpty);
            cardPath_.cardAt(kSensors3And2);
            setAllowed(advanced, true);
            break;
        default:
            break;
    }
}

}  // namespace k7
