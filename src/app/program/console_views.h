#pragma once

#include <QObject>
#include <QPointer>

namespace k7 {

class Console;
class FormDialog;
class MainWindow;
class PaintOnlyKeepAlive;
class QtPrompts;
class StartupWindow;

// The console's windows: opens and closes them as the console's forms open and close, routes
// the close boxes to the console, registers the modal dialogs with the prompts and keeps the
// windows painted while a handler waits on the dispenser. Build it before Console::start().
class ConsoleViews : public QObject {
    Q_OBJECT
public:
    ConsoleViews(Console& console, QtPrompts& prompts, QObject* parent = nullptr);
    ~ConsoleViews() override;

    StartupWindow* startupWindow() const;
    MainWindow* mainWindow() const;

private:
    void showStartup(bool open);
    void showMain(bool open);
    FormDialog* holdingInput(FormDialog* dialog);

    Console& console_;
    QtPrompts& prompts_;
    PaintOnlyKeepAlive* keepAlive_ = nullptr;
    QPointer<StartupWindow> startup_;
    QPointer<MainWindow> main_;
};

}  // namespace k7
