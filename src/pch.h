// The Qt headers most of the code includes, compiled once per set of compile flags when K7_PCH
// is on (see the top CMakeLists.txt). Each target gets the parts for the Qt modules it links, told
// by the QT_<MODULE>_LIB macros those modules define. Nothing here stands in for a source's own
// includes: a build with K7_PCH=OFF compiles without this file.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#ifdef QT_SERIALPORT_LIB
#include <QSerialPort>
#endif

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#endif

#ifdef QT_CHARTS_LIB
#include <QChart>
#endif

#ifdef QT_TESTLIB_LIB
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#endif
