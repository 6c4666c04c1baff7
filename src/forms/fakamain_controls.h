#pragma once

#include <QString>

namespace k7 {

// The object names of the main window's controls, as its .ui file, its form, its handlers and
// the tests spell them. A misspelt name here fails the build instead of a click at run time.
namespace FakamainControls {

// The window and its tabs.
inline const QString SSTab1 = QStringLiteral("SSTab1");  // pages "Quelm-K7-003" and "Monitor"
inline const QString Endprg = QStringLiteral("Endprg");  // "Exit" button

// First page: the port, the Status list and the single commands.
inline const QString ComSetK7 = QStringLiteral("ComSetK7");      // "Comm Setup" button
inline const QString CloseComK7 = QStringLiteral("CloseComK7");  // "Comm Close" button
inline const QString Frame03 = QStringLiteral("Frame03");        // "Status" frame
inline const QString ListK71 = QStringLiteral("ListK71");  // Status list: what the replies report
inline const QString QuelmK7BACKLabel =
    QStringLiteral("QuelmK7BACKLabel");  // "Click Rf or AP, Return StatusValue" label
inline const QString QuelmK7BACKVELUE =
    QStringLiteral("QuelmK7BACKVELUE");  // the raw status characters of the last reply
inline const QString Frame01 = QStringLiteral("Frame01");      // "Command" frame
inline const QString FakaK7 = QStringLiteral("FakaK7");        // "Dispense(DC)" button
inline const QString ShoukaK7 = QStringLiteral("ShoukaK7");    // "Capture(CP)" button
inline const QString INK7 = QStringLiteral("INK7");            // "Door Set(NI)" button
inline const QString RFK7 = QStringLiteral("RFK7");            // "Status(RF)" button
inline const QString APK7 = QStringLiteral("APK7");            // "Ad. Status(AP)" button
inline const QString SIK7 = QStringLiteral("SIK7");            // "Door Status(SI)" button
inline const QString CSK7 = QStringLiteral("CSK7");            // "Change Baud Rate(CS)" button
inline const QString cmbBautK7 = QStringLiteral("cmbBautK7");  // rate for "Change Baud Rate(CS)"
inline const QString RSK7 = QStringLiteral("RSK7");            // "Reset(RS)" button
inline const QString FCK7 = QStringLiteral("FCK7");            // "Dispense(FC)" button
inline const QString QuelmK7FcAdd = QStringLiteral("QuelmK7FcAdd");  // target of "Dispense(FC)"

// Auto Test.
inline const QString Frame02 = QStringLiteral("Frame02");        // "Auto Test" frame
inline const QString AutofakaK7 = QStringLiteral("AutofakaK7");  // "Auto Dispense" button
inline const QString Frame06 = QStringLiteral("Frame06");  // frame without caption: the two modes
inline const QString OptionK72_0 = QStringLiteral("OptionK72_0");  // "1 Door && Capture" option
inline const QString OptionK72_1 = QStringLiteral("OptionK72_1");  // "0 OUT of Door" option
inline const QString CheckK71 = QStringLiteral("CheckK71");        // "Q'ty Setting" check box
inline const QString TextK71 = QStringLiteral("TextK71");  // quantity of the automatic test ("35")
inline const QString AutostopK7 = QStringLiteral("AutostopK7");  // "Stop" button

// The dispense statistics: each caption, then its value.
inline const QString Frame07 = QStringLiteral("Frame07");    // "Dispense(DC/FC)" frame
inline const QString LabelK71 = QStringLiteral("LabelK71");  // "Card dispensing Command q'ty"
inline const QString LabelK75 = QStringLiteral("LabelK75");  // counter: dispense commands accepted
inline const QString LabelK72 = QStringLiteral("LabelK72");  // "Card Dispensing q'ty"
inline const QString LabelK76 = QStringLiteral("LabelK76");  // counter: dispenses that succeeded
inline const QString LabelK73 = QStringLiteral("LabelK73");  // "Error q'ty"
inline const QString LabelK77 = QStringLiteral("LabelK77");  // counter: dispenses that failed
inline const QString LabelK74 = QStringLiteral("LabelK74");  // "Error rate (%)"
inline const QString LabelK78 = QStringLiteral("LabelK78");  // dispense error rate in %

// The capture statistics, then the buttons under them.
inline const QString Frame08 = QStringLiteral("Frame08");      // "Capture(CP)" frame
inline const QString LabelK716 = QStringLiteral("LabelK716");  // "Capture Command q'ty"
inline const QString LabelK712 = QStringLiteral("LabelK712");  // counter: capture commands accepted
inline const QString LabelK715 = QStringLiteral("LabelK715");  // "Capture q'ty"
inline const QString LabelK711 = QStringLiteral("LabelK711");  // counter: captures that succeeded
inline const QString LabelK714 = QStringLiteral("LabelK714");  // "Capture Error Rate"
inline const QString LabelK710 = QStringLiteral("LabelK710");  // counter: captures that failed
inline const QString LabelK713 = QStringLiteral("LabelK713");  // "Error Rate (%)"
inline const QString LabelK79 = QStringLiteral("LabelK79");    // capture error rate in %
inline const QString CLEARDATAK7 = QStringLiteral("CLEARDATAK7");  // "Set q'ty to Zero" button
inline const QString OutAutoK7 = QStringLiteral("OutAutoK7");  // "Dispense Card to door" (hidden)

// The card-path drawing: the sensor captions and its 24 line segments.
inline const QString Frame09 = QStringLiteral("Frame09");      // "Card Dispenser" frame
inline const QString LabelK720 = QStringLiteral("LabelK720");  // "Pre-empty Point" label
inline const QString LabelK719 = QStringLiteral("LabelK719");  // "Sensor 3" label
inline const QString LabelK718 = QStringLiteral("LabelK718");  // "Sensor 2" label
inline const QString LabelK717 = QStringLiteral("LabelK717");  // "Sensor 1" label
inline const QString LineK71 = QStringLiteral("LineK71");      // left wall of the stacker
inline const QString LineK72 = QStringLiteral("LineK72");      // floor of stacker and path
inline const QString LineK73 = QStringLiteral("LineK73");      // top of the stacker
inline const QString LineK74 = QStringLiteral("LineK74");      // right wall of the stacker
inline const QString LineK75 = QStringLiteral("LineK75");      // roof of the path
inline const QString LineK76 = QStringLiteral("LineK76");      // tick of sensor 3
inline const QString LineK77 = QStringLiteral("LineK77");      // tick of sensor 2
inline const QString LineK78 = QStringLiteral("LineK78");      // tick of sensor 1
inline const QString LineK79 = QStringLiteral("LineK79");      // end of the path at the exit
inline const QString LineK710 = QStringLiteral("LineK710");    // pre-empty mark on the wall
inline const QString LineK711 = QStringLiteral("LineK711");    // stacker card 1 (top)
inline const QString LineK712 = QStringLiteral("LineK712");    // stacker card 2
inline const QString LineK713 = QStringLiteral("LineK713");    // stacker card 3
inline const QString LineK714 = QStringLiteral("LineK714");    // stacker card 4
inline const QString LineK715 = QStringLiteral("LineK715");    // stacker card 5
inline const QString LineK716 = QStringLiteral("LineK716");    // stacker card 6 (bottom)
inline const QString LineK717 = QStringLiteral("LineK717");    // card at position 1 (stacker wall)
inline const QString LineK718 = QStringLiteral("LineK718");    // card at position 2 (sensors 3, 2)
inline const QString LineK719 = QStringLiteral("LineK719");    // card at position 3 (sensor 2)
inline const QString LineK720 = QStringLiteral("LineK720");    // card at position 4 (sensor 2 to 1)
inline const QString LineK721 = QStringLiteral("LineK721");    // card at position 5 (sensor 1)
inline const QString LineK722 = QStringLiteral("LineK722");    // card at position 6 (past the exit)
inline const QString LineK723 = QStringLiteral("LineK723");    // roof of the path at the exit
inline const QString LineK724 = QStringLiteral("LineK724");    // floor of the path at the exit

// Second page, "Monitor".
inline const QString note1 = QStringLiteral("note1");  // "Note" label
inline const QString note2 =
    QStringLiteral("note2");  // "The monitor doesn't monitor auto running command of RF or AP."
inline const QString note3 =
    QStringLiteral("note3");  // "For checking the unit status, please use command of RF or AP"
inline const QString Check1 = QStringLiteral("Check1");                // "Record Data" check box
inline const QString ClearSDTDText = QStringLiteral("ClearSDTDText");  // "Clear Data" button
inline const QString SaveSDTDText = QStringLiteral("SaveSDTDText");    // "Save to" button
inline const QString RichTextBox1 = QStringLiteral("RichTextBox1");    // hidden: writes saved files

// Our own lines in the status bar.
inline const QString StatusBarLine = QStringLiteral("StatusBarLine");      // the last port failure
inline const QString DiagnosticsLine = QStringLiteral("DiagnosticsLine");  // odd replies noticed
inline const QString UnansweredLine = QStringLiteral("UnansweredLine");    // a command not answered

}  // namespace FakamainControls

}  // namespace k7
