#pragma once

#include <QMainWindow>

#include <memory>

namespace Ui {
class Fakamain;
}

class QLabel;

namespace k7 {

class Form;
class FormBinder;
class MonitorText;
class MonitorTextBinder;
class PaintOnlyKeepAlive;

// The main window "Fakamain": both tab pages, the "Exit" button and a status bar with port
// failures on the left, and on the right the latest command left unanswered and odd replies.
// Each note shortens with an ellipsis rather than run past the window's edge. It shows
// the main form and the monitor log and forwards the operator's input to them.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Form& form, MonitorText& monitor, QWidget* parent = nullptr);
    ~MainWindow() override;

    FormBinder& binder() { return *binder_; }
    // Where the window's input waits while a handler waits on the dispenser.
    void holdInputIn(PaintOnlyKeepAlive& keepAlive);

    // A page of the tab control after the window's own two.
    void addPage(QWidget* page, const QString& title);
    // The progress of an automatic test, at the right of the status bar; it shows and hides
    // itself.
    void addTestProgress(QWidget* progress);

signals:
    // The operator closed the window with its close box while the form was open.
    void closedByOperator();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyFonts();
    void placePages();

    Form& form_;
    std::unique_ptr<Ui::Fakamain> ui_;
    QLabel* statusLine_ = nullptr;
    QLabel* unansweredLine_ = nullptr;
    QLabel* diagnosticsLine_ = nullptr;
    FormBinder* binder_ = nullptr;
    MonitorTextBinder* monitorBinder_ = nullptr;
    bool closingFromForm_ = false;
    bool placed_ = false;
};

}  // namespace k7
