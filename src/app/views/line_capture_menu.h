#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QLabel;
class QMainWindow;
class QPlainTextEdit;

namespace k7 {

class CapturingSerialPort;
class Prompts;

// Starting and stopping a line capture from the window: "Start line capture…" and "Stop line
// capture" at the end of the monitor text box's context menu, and a note at the right of the
// status bar while a capture is on (or why it stopped by itself). The capture belongs to the
// port and outlives the window; each new main window is attached again.
class LineCaptureMenu : public QObject {
    Q_OBJECT
public:
    static const QString kStartEntry;
    static const QString kStopEntry;

    LineCaptureMenu(CapturingSerialPort& port, Prompts& prompts, QObject* parent = nullptr);
    ~LineCaptureMenu() override;

    // Adds the entries to the window's monitor text box and the note to its status bar.
    void attach(QMainWindow& window);

    // Asks for a file with the save dialog and starts capturing into it; a file that cannot
    // be written is told in a message box.
    void startCapture();
    void stopCapture();

signals:
    void stateChanged();

private:
    void showState();

    CapturingSerialPort& port_;
    Prompts& prompts_;
    QPointer<QMainWindow> window_;
    QPointer<QLabel> note_;
    // The entries, added to the monitor box's actions: its context menu lists them after its
    // own entries.
    QPointer<QAction> startEntry_;
    QPointer<QAction> stopEntry_;
    QString stoppedBecause_;
};

}  // namespace k7
