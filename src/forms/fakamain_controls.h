#pragma once

#include <QString>

namespace k7 {

// The object names of the main window's controls, as its .ui file, its form, its handlers and
// the tests spell them. A misspelt name here fails the build instead of a click at run time.
namespace FakamainControls {

// The window and its tabs.
inline const QString SSTab1 = QStringLiteral("SSTab1");
inline const QString Endprg = QStringLiteral("Endprg");

// First page: the port, the Status list and the single commands.
inline const QString ComSetK7 = QStringLiteral("ComSetK7");
inline const QString CloseComK7 = QStringLiteral("CloseComK7");
inline const QString Frame03 = QStringLiteral("Frame03");
inline const QString ListK71 = QStringLiteral("ListK71");
inline const QString QuelmK7BACKLabel = QStringLiteral("QuelmK7BACKLabel");
inline const QString QuelmK7BACKVELUE = QStringLiteral("QuelmK7BACKVELUE");
inline const QString Frame01 = QStringLiteral("Frame01");
inline const QString FakaK7 = QStringLiteral("FakaK7");
inline const QString ShoukaK7 = QStringLiteral("ShoukaK7");
inline const QString INK7 = QStringLiteral("INK7");
inline const QString RFK7 = QStringLiteral("RFK7");
inline const QString APK7 = QStringLiteral("APK7");
inline const QString SIK7 = QStringLiteral("SIK7");
inline const QString CSK7 = QStringLiteral("CSK7");
inline const QString cmbBautK7 = QStringLiteral("cmbBautK7");
inline const QString RSK7 = QStringLiteral("RSK7");
inline const QString FCK7 = QStringLiteral("FCK7");
inline const QString QuelmK7FcAdd = QStringLiteral("QuelmK7FcAdd");

// Auto Test.
inline const QString Frame02 = QStringLiteral("Frame02");
inline const QString AutofakaK7 = QStringLiteral("AutofakaK7");
inline const QString Frame06 = QStringLiteral("Frame06");
inline const QString OptionK72_0 = QStringLiteral("OptionK72_0");
inline const QString OptionK72_1 = QStringLiteral("OptionK72_1");
inline const QString CheckK71 = QStringLiteral("CheckK71");
inline const QString TextK71 = QStringLiteral("TextK71");
inline const QString AutostopK7 = QStringLiteral("AutostopK7");

// The dispense statistics: each caption, then its value.
inline const QString Frame07 = QStringLiteral("Frame07");
inline const QString LabelK71 = QStringLiteral("LabelK71");
inline const QString LabelK75 = QStringLiteral("LabelK75");
inline const QString LabelK72 = QStringLiteral("LabelK72");
inline const QString LabelK76 = QStringLiteral("LabelK76");
inline const QString LabelK73 = QStringLiteral("LabelK73");
inline const QString LabelK77 = QStringLiteral("LabelK77");
inline const QString LabelK74 = QStringLiteral("LabelK74");
inline const QString LabelK78 = QStringLiteral("LabelK78");

// The capture statistics, then the buttons under them.
inline const QString Frame08 = QStringLiteral("Frame08");
inline const QString LabelK716 = QStringLiteral("LabelK716");
inline const QString LabelK712 = QStringLiteral("LabelK712");
inline const QString LabelK715 = QStringLiteral("LabelK715");
inline const QString LabelK711 = QStringLiteral("LabelK711");
inline const QString LabelK714 = QStringLiteral("LabelK714");
inline const QString LabelK710 = QStringLiteral("LabelK710");
inline const QString LabelK713 = QStringLiteral("LabelK713");
inline const QString LabelK79 = QStringLiteral("LabelK79");
inline const QString CLEARDATAK7 = QStringLiteral("CLEARDATAK7");
inline const QString OutAutoK7 = QStringLiteral("OutAutoK7");

// The card-path drawing: the sensor captions and its 24 line segments.
inline const QString Frame09 = QStringLiteral("Frame09");
inline const QString LabelK720 = QStringLiteral("LabelK720");
inline const QString LabelK719 = QStringLiteral("LabelK719");
inline const QString LabelK718 = QStringLiteral("LabelK718");
inline const QString LabelK717 = QStringLiteral("LabelK717");
inline const QString LineK71 = QStringLiteral("LineK71");
inline const QString LineK72 = QStringLiteral("LineK72");
inline const QString LineK73 = QStringLiteral("LineK73");
inline const QString LineK74 = QStringLiteral("LineK74");
inline const QString LineK75 = QStringLiteral("LineK75");
inline const QString LineK76 = QStringLiteral("LineK76");
inline const QString LineK77 = QStringLiteral("LineK77");
inline const QString LineK78 = QStringLiteral("LineK78");
inline const QString LineK79 = QStringLiteral("LineK79");
inline const QString LineK710 = QStringLiteral("LineK710");
inline const QString LineK711 = QStringLiteral("LineK711");
inline const QString LineK712 = QStringLiteral("LineK712");
inline const QString LineK713 = QStringLiteral("LineK713");
inline const QString LineK714 = QStringLiteral("LineK714");
inline const QString LineK715 = QStringLiteral("LineK715");
inline const QString LineK716 = QStringLiteral("LineK716");
inline const QString LineK717 = QStringLiteral("LineK717");
inline const QString LineK718 = QStringLiteral("LineK718");
inline const QString LineK719 = QStringLiteral("LineK719");
inline const QString LineK720 = QStringLiteral("LineK720");
inline const QString LineK721 = QStringLiteral("LineK721");
inline const QString LineK722 = QStringLiteral("LineK722");
inline const QString LineK723 = QStringLiteral("LineK723");
inline const QString LineK724 = QStringLiteral("LineK724");

// Second page, "Monitor".
inline const QString note1 = QStringLiteral("note1");
inline const QString note2 = QStringLiteral("note2");
inline const QString note3 = QStringLiteral("note3");
inline const QString Check1 = QStringLiteral("Check1");
inline const QString ClearSDTDText = QStringLiteral("ClearSDTDText");
inline const QString SaveSDTDText = QStringLiteral("SaveSDTDText");
inline const QString RichTextBox1 = QStringLiteral("RichTextBox1");

// Our own lines in the status bar.
inline const QString StatusBarLine = QStringLiteral("StatusBarLine");
inline const QString DiagnosticsLine = QStringLiteral("DiagnosticsLine");

}  // namespace FakamainControls

}  // namespace k7
