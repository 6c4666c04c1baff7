/*
 * Puts a line capture under the operator's control from the main window and shows how it stands.
 * The two menu entries call startCapture and stopCapture, which pass the work to the port and then
 * emit stateChanged; a failure reported by the port emits the same signal, and showState answers
 * it by refreshing the entries and the note. Whether a capture runs is asked of the port each
 * time, and only the reason for an unrequested stop is kept here.
 */
#include "app/views/line_capture_menu.h"

#include "app/views/status_note.h"
#include "link/capturing_serial_port.h"
#include "platform/prompts.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStatusBar>

namespace k7 {

namespace {

// The monitor log's text box in the main window.
const QString kMonitorBox = QStringLiteral("SDTDText");

}  // namespace

const QString LineCaptureMenu::kStartEntry = QStringLiteral("Start line capture…");
const QString LineCaptureMenu::kStopEntry = QStringLiteral("Stop line capture");

LineCaptureMenu::LineCaptureMenu(CapturingSerialPort& port, Prompts& prompts, QObject* parent)
    : QObject(parent), port_(port), prompts_(prompts) {
    // A capture that stops by itself does so inside a port call, in the middle of a handler:
    // only the note changes, no box is shown.
    port_.setCaptureFailureListener([this](const QString& reason) {
        // Kept until a start succeeds or stopCapture runs, so a window attached later still tells
        // the reason.
        stoppedBecause_ = reason;
        emit stateChanged();
    });
    connect(this, &LineCaptureMenu::stateChanged, this, &LineCaptureMenu::showState);
}

LineCaptureMenu::~LineCaptureMenu() {
    // The listener holds this object's address, so an empty one replaces it here; the port
    // therefore has to outlive this object.
    port_.setCaptureFailureListener({});
}

void LineCaptureMenu::attach(QMainWindow& window) {
    // A second attach would double the entries and the note. The pointer turns null when its
    // window is destroyed, so a new window at the same address is still attached.
    if (window_ == &window) {
        return;
    }
    window_ = &window;
    auto* box = window.findChild<QPlainTextEdit*>(kMonitorBox);
    if (box != nullptr) {
        // The text box owns the actions, so they go with the window and the guarded pointers turn
        // null, which showState checks.
        auto* separator = new QAction(box);
        separator->setSeparator(true);
        startEntry_ = new QAction(kStartEntry, box);
        connect(startEntry_, &QAction::triggered, this, &LineCaptureMenu::startCapture);
        stopEntry_ = new QAction(kStopEntry, box);
        connect(stopEntry_, &QAction::triggered, this, &LineCaptureMenu::stopCapture);
        box->addActions({separator, startEntry_, stopEntry_});
    }
    note_ = new StatusNote(&window);
    note_->setObjectName(QStringLiteral("LineCaptureNote"));
    note_->setAccessibleName(QStringLiteral("Line capture"));
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    window.statusBar()->addPermanentWidget(note_);
    // A capture begun under an earlier window shows up here at once.
    showState();
}

void LineCaptureMenu::startCapture() {
    if (port_.isCapturing()) {
        return;
    }
    SaveFileRequest request;
    request.title = QStringLiteral("Start line capture");
    request.filterName = QStringLiteral("Line captures");
    request.filterPattern = QStringLiteral("*.pcapng");
    request.defaultExtension = QStringLiteral("pcapng");
    // An existing capture is added to, not replaced.
    request.confirmReplace = false;
    const std::optional<SaveFileChoice> choice = prompts_.askSaveFile(request);
    if (!choice) {
        return;
    }
    if (const std::optional<QString> failure = port_.startCapture(choice->fullPath)) {
        prompts_.showMessage(
            QStringLiteral("Cannot capture the line into %1: %2").arg(choice->fileName, *failure),
            QStringLiteral("Line capture"), PromptIcon::Exclamation);
    } else {
        // Only a successful start clears the old reason; after a failed one the note still gives
        // it.
        stoppedBecause_.clear();
    }
    emit stateChanged();
}

void LineCaptureMenu::stopCapture() {
    port_.stopCapture();
    stoppedBecause_.clear();
    emit stateChanged();
}

void LineCaptureMenu::showState() {
    if (!startEntry_.isNull() && !stopEntry_.isNull()) {
        startEntry_->setEnabled(!port_.isCapturing());
        stopEntry_->setEnabled(port_.isCapturing());
        // With a capture into C:/logs/a.pcapng the entry reads "Stop line capture (a.pcapng)".
        stopEntry_->setText(port_.isCapturing()
                                ? QStringLiteral("%1 (%2)").arg(
                                      kStopEntry, QFileInfo(port_.capturePath()).fileName())
                                : kStopEntry);
    }
    if (note_.isNull()) {
        return;
    }
    if (port_.isCapturing()) {
        note_->setText(QStringLiteral("Capturing the line to %1")
                           .arg(QFileInfo(port_.capturePath()).fileName()));
        note_->setToolTip(port_.capturePath());
    } else if (!stoppedBecause_.isEmpty()) {
        note_->setText(QStringLiteral("Line capture stopped: %1").arg(stoppedBecause_));
        note_->setToolTip(QString());
    } else {
        note_->clear();
        note_->setToolTip(QString());
    }
    note_->setVisible(!note_->text().isEmpty());
}

}  // namespace k7
